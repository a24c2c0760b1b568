/*
 * Encodes and decodes the frame a second launch sends: a 4-byte big-endian length, then a JSON
 * object holding args and cwd. The encoder trims arguments until the body fits kMaxHandoverBody. A
 * reader decodes the header with decode_handover_length first, reads that many bytes, then passes
 * them to decode_handover for the strict shape check.
 */
#include "wsh/plugins/handover_message.hpp"

#include <nlohmann/json.hpp>

namespace wsh::plugins::detail {

namespace {

std::string body_text(const std::vector<std::string>& args, const std::string& cwd) {
  nlohmann::json body = {{"args", args}, {"cwd", cwd}};
  // ensure_ascii off keeps UTF-8 as is; replace turns invalid bytes into U+FFFD instead of
  // throwing.
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string encode_handover(const Handover& message) {
  std::vector<std::string> args = message.args;
  std::string body = body_text(args, message.cwd);
  // Each round drops the last argument and serialises again; once no arguments remain the loop
  // stops, even if a long cwd still leaves the body over the limit, which decode_handover_length
  // then refuses.
  while (body.size() > kMaxHandoverBody && !args.empty()) {
    args.pop_back();
    body = body_text(args, message.cwd);
  }
  const auto n = static_cast<std::uint32_t>(body.size());
  std::string frame;
  frame.reserve(kHandoverHeaderBytes + body.size());
  // Most significant byte first: a 300-byte body gives the header 00 00 01 2C.
  frame.push_back(static_cast<char>(n >> 24));
  frame.push_back(static_cast<char>(n >> 16));
  frame.push_back(static_cast<char>(n >> 8));
  frame.push_back(static_cast<char>(n));
  frame += body;
  return frame;
}

Result<std::size_t> decode_handover_length(std::array<unsigned char, kHandoverHeaderBytes> header) {
  // The same byte order back: 00 00 01 2C gives 300.
  const std::size_t n = (std::size_t{header[0]} << 24) | (std::size_t{header[1]} << 16) |
                        (std::size_t{header[2]} << 8) | std::size_t{header[3]};
  if (n == 0) return fail("empty hand-over message");
  if (n > kMaxHandoverBody) return fail("hand-over message of " + std::to_string(n) + " bytes is too large");
  return n;
}

Result<Handover> decode_handover(std::string_view body) {
  const auto value = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded() || !value.is_object()) return fail("hand-over message is not a JSON object");
  // Exactly two members, so extra keys are refused as well as missing ones.
  if (value.size() != 2 || !value.contains("args") || !value.contains("cwd"))
    return fail("hand-over message must hold exactly args and cwd");
  const auto& args = value["args"];
  const auto& cwd = value["cwd"];
  if (!args.is_array() || !cwd.is_string()) return fail("hand-over message has mistyped members");
  Handover out;
  out.args.reserve(args.size());
  for (const auto& a : args) {
    if (!a.is_string()) return fail("hand-over arguments must be texts");
    out.args.push_back(a.get<std::string>());
  }
  out.cwd = cwd.get<std::string>();
  // Only a leading slash is checked; an empty or relative directory is refused.
  if (out.cwd.empty() || out.cwd.front() != '/') return fail("hand-over working directory is not absolute");
  return out;
}

}  // namespace wsh::plugins::detail
