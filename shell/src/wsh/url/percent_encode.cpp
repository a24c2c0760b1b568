/*
 * Builds, at compile time, a 256-entry table that holds one bit per EncodeSet for each byte, then
 * uses it to percent-encode text for a chosen set and to decode "%XY" escapes. in_set reads a
 * byte's entry and tests the bit of the requested set, so choosing a set costs a single AND.
 */
#include "wsh/url/percent_encode.hpp"

namespace wsh::url::detail {
namespace {

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> t{};
  constexpr auto c0 = static_cast<std::uint8_t>(EncodeSet::C0Control);
  constexpr auto frag = static_cast<std::uint8_t>(EncodeSet::Fragment);
  constexpr auto query = static_cast<std::uint8_t>(EncodeSet::Query);
  constexpr auto squery = static_cast<std::uint8_t>(EncodeSet::SpecialQuery);
  constexpr auto path = static_cast<std::uint8_t>(EncodeSet::Path);
  constexpr auto user = static_cast<std::uint8_t>(EncodeSet::Userinfo);
  constexpr std::uint8_t all = c0 | frag | query | squery | path | user;
  for (int c = 0; c < 256; ++c) {
    // Control bytes below 0x20 fall in every set, and so does each byte from 0x7F up, which covers
    // every byte of a multi-byte UTF-8 sequence.
    if (c < 0x20 || c > 0x7E) t[c] = all;
  }
  auto add = [&t](std::string_view chars, std::uint8_t sets) {
    for (char ch : chars) t[static_cast<unsigned char>(ch)] |= sets;
  };
  // The fragment set and the query set diverge; path and userinfo build on query.
  add(" \"<>", frag | query | squery | path | user);
  add("`", frag | path | user);
  add("#", query | squery | path | user);
  add("'", squery);
  add("?{}", path | user);
  // Example: '?' gets path|user = 48, so in_set(Query, '?') tests 48 & 4 = 0 and leaves it bare,
  // while the Path set writes it as %3F.
  add("/:;=@[\\]^|", user);
  return t;
}

}  // namespace

constexpr std::array<std::uint8_t, 256> kEncodeTable = make_table();

void append_encoded(std::string& out, std::string_view in, EncodeSet set) {
  // Copy unencoded runs as ranges; most input needs no encoding at all.
  std::size_t run = 0;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in_set(set, static_cast<unsigned char>(in[i]))) {
      // Flush the bare bytes since the last encoded one before writing its escape, so output order
      // matches input order.
      out.append(in.data() + run, i - run);
      append_encoded(out, in[i], set);
      run = i + 1;
    }
  }
  out.append(in.data() + run, in.size() - run);
}

std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && is_hex_digit(in[i + 1]) && is_hex_digit(in[i + 2])) {
      out.push_back(static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2])));
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

}  // namespace wsh::url::detail
