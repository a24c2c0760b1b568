// Percent-encode sets and percent-decoding, byte-wise over UTF-8.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace wsh::url::detail {

// Each set contains the previous one it is built on, as the URL standard defines them.
enum class EncodeSet : std::uint8_t {
  C0Control = 1,
  Fragment = 2,
  Query = 4,
  SpecialQuery = 8,
  Path = 16,
  Userinfo = 32,
};

extern const std::array<std::uint8_t, 256> kEncodeTable;

inline bool in_set(EncodeSet set, unsigned char c) {
  return (kEncodeTable[c] & static_cast<std::uint8_t>(set)) != 0;
}

inline bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Appends in, percent-encoding the bytes of set (non-ASCII bytes always are).
void append_encoded(std::string& out, std::string_view in, EncodeSet set);

inline void append_encoded(std::string& out, char c, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  auto b = static_cast<unsigned char>(c);
  if (in_set(set, b)) {
    const char enc[3] = {'%', kHex[b >> 4], kHex[b & 15]};
    out.append(enc, 3);
  } else {
    out.push_back(c);
  }
}

// "%XY" with two hex digits becomes the byte; any other '%' stays.
std::string percent_decode(std::string_view in);

}  // namespace wsh::url::detail
