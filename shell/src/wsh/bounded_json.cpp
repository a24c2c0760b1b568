/*
 * Parses JSON text in two passes: a SAX pass through DepthCheck that only counts nesting and stops
 * at the first level past kMaxJsonDepth, then, only when that pass accepted the text, a full parse
 * that builds the value.
 */
#include "wsh/bounded_json.hpp"

#include <string>

namespace wsh {

namespace {

using nlohmann::json;

// Counts levels only; its false ends the parse at once, so the rest of a
// deep text is not even read.
class DepthCheck final : public nlohmann::json_sax<json> {
 public:
  bool too_deep() const { return too_deep_; }

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool key(string_t&) override { return true; }
  bool start_object(std::size_t) override { return enter(); }
  bool end_object() override { return leave(); }
  bool start_array(std::size_t) override { return enter(); }
  bool end_array() override { return leave(); }
  bool parse_error(std::size_t, const std::string&, const json::exception&) override { return false; }

 private:
  // Depth is raised before the check, so with kMaxJsonDepth at 64 the 64th nested "[" passes and
  // the 65th sets too_deep_ and stops the parse.
  bool enter() {
    if (++depth_ <= kMaxJsonDepth) return true;
    too_deep_ = true;
    return false;
  }
  bool leave() {
    --depth_;
    return true;
  }

  std::size_t depth_ = 0;
  bool too_deep_ = false;
};

}  // namespace

Result<json> parse_bounded_json(std::string_view text) {
  DepthCheck depth;
  const bool valid = json::sax_parse(text, &depth);
  // Checked before validity, because a refused depth also makes sax_parse return false.
  if (depth.too_deep())
    return fail("nests arrays and objects deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  if (!valid) return json(json::value_t::discarded);
  return json::parse(text, nullptr, false);
}

}  // namespace wsh
