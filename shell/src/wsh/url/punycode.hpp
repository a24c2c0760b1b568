// Punycode (RFC 3492) for the part of an A-label after "xn--".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wsh::url::detail {

// Longer than any label idna.cpp encodes (from at most 1 KB of mapped text);
// the limit keeps the insertion loop's quadratic worst case cheap.
inline constexpr std::size_t kMaxPunycode = 4096;

// Input longer than kMaxPunycode is refused.
std::optional<std::vector<std::uint32_t>> punycode_decode(std::string_view encoded);
std::optional<std::string> punycode_decode_utf8(std::string_view encoded);

// Appends the encoding of code_points to out; false on overflow.
bool punycode_encode(const std::vector<std::uint32_t>& code_points, std::string& out);

void append_utf8(std::string& out, std::uint32_t code_point);
// Decodes valid UTF-8; nullopt for anything else.
std::optional<std::vector<std::uint32_t>> decode_utf8(std::string_view in);

}  // namespace wsh::url::detail
