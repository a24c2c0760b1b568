/*
 * Validates and trims UTF-8 by decoding one sequence at a time: decode rejects bad lead or
 * continuation bytes, truncated sequences, overlong forms, surrogates and values above U+10FFFF.
 * is_valid_utf8 decodes to the end; trim_unicode_whitespace drops White_Space code points from the
 * front, then from the back by stepping over continuation bytes to each sequence's start.
 */
#include "lib/utf8.hpp"

#include <cstdint>
#include <optional>

namespace pelnor {

namespace {

struct Decoded {
  char32_t code_point;
  std::size_t length;
};

// Decodes the sequence at the start of bytes; nothing when it is not UTF-8.
std::optional<Decoded> decode(std::string_view bytes) {
  if (bytes.empty()) return std::nullopt;
  const auto b0 = static_cast<std::uint8_t>(bytes[0]);
  if (b0 < 0x80) return Decoded{b0, 1};
  std::size_t length;
  char32_t cp;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    // E.g. C3 A9: cp = 0x03, then (0x03 << 6) | 0x29 = 0xE9, which is at least min, giving U+00E9
    // with length 2.
    length = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (bytes.size() < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const auto b = static_cast<std::uint8_t>(bytes[i]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  // min rejects overlong forms: C0 80 decodes to 0, which is below 0x80.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return Decoded{cp, length};
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    auto d = decode(bytes);
    if (!d) return false;
    bytes.remove_prefix(d->length);
  }
  return true;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  while (!text.empty()) {
    auto d = decode(text);
    if (!d || !is_white_space(d->code_point)) break;
    text.remove_prefix(d->length);
  }
  while (!text.empty()) {
    // Step back to the start of the last sequence.
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
    auto d = decode(text.substr(start));
    // An undecodable tail ends the trimming instead of being removed.
    if (!d || !is_white_space(d->code_point)) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

}  // namespace pelnor
