/*
 * Converts between Unicode code points and Punycode text, and between code points and UTF-8.
 * Decoding copies the basic prefix before the last '-'. It then reads variable-length base-36
 * integers, each of which moves the code point n and the insertion index i. Encoding emits the
 * basic code points, then walks the others in ascending order and writes the deltas. Both
 * directions share adapt, threshold and the digit mappings and recompute the bias after each code
 * point, so they must use the same constants.
 */
#include "wsh/url/punycode.hpp"

namespace wsh::url::detail {
namespace {

constexpr std::uint32_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700;
constexpr std::uint32_t kInitialBias = 72, kInitialN = 128;

// Rescales delta into the next bias. Example: for delta 1000, one point and first, 1000/700 = 1,
// plus 1/1 gives 2, which is under the 455 limit, so the result is 36*2/40 = 1.
std::uint32_t adapt(std::uint32_t delta, std::uint32_t num_points, bool first) {
  delta = first ? delta / kDamp : delta / 2;
  delta += delta / num_points;
  std::uint32_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

// Digits 0-25 are letters in either case and 26-35 are '0'-'9'; -1 marks any other character.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0' + 26;
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= 'A' && c <= 'Z') return c - 'A';
  return -1;
}

char digit_char(std::uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); }

// Clamps k - bias to [1, 26]: with bias 72, k = 36 gives 1, k = 80 gives 8 and k = 108 gives 26.
std::uint32_t threshold(std::uint32_t k, std::uint32_t bias) {
  return k <= bias ? kTMin : (k >= bias + kTMax ? kTMax : k - bias);
}

}  // namespace

std::optional<std::vector<std::uint32_t>> punycode_decode(std::string_view in) {
  if (in.size() > kMaxPunycode) return std::nullopt;
  std::vector<std::uint32_t> output;
  output.reserve(in.size());
  std::size_t pos = 0;
  // Without any '-' there is no basic prefix and every character is a digit; the prefix may hold
  // only ASCII.
  if (auto delim = in.rfind('-'); delim != std::string_view::npos) {
    for (std::size_t i = 0; i < delim; ++i) {
      if (static_cast<unsigned char>(in[i]) >= 0x80) return std::nullopt;
      output.push_back(static_cast<unsigned char>(in[i]));
    }
    pos = delim + 1;
  }
  std::uint32_t n = kInitialN, bias = kInitialBias, i = 0;
  while (pos < in.size()) {
    const std::uint32_t old_i = i;
    std::uint32_t w = 1;
    for (std::uint32_t k = kBase;; k += kBase) {
      if (pos >= in.size()) return std::nullopt;
      const int digit = digit_value(in[pos++]);
      if (digit < 0) return std::nullopt;
      const auto d = static_cast<std::uint32_t>(digit);
      // Each multiply and add is checked before it runs, so a uint32 wrap is refused instead of
      // producing a wrong code point.
      if (d > (UINT32_MAX - i) / w) return std::nullopt;
      i += d * w;
      const std::uint32_t t = threshold(k, bias);
      if (d < t) break;
      if (w > UINT32_MAX / (kBase - t)) return std::nullopt;
      w *= kBase - t;
    }
    // len counts the slot after the last element, so i / len is how far n advances and i % len is
    // where it is inserted.
    const auto len = static_cast<std::uint32_t>(output.size() + 1);
    bias = adapt(i - old_i, len, old_i == 0);
    if (i / len > UINT32_MAX - n) return std::nullopt;
    n += i / len;
    i %= len;
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
    output.insert(output.begin() + i, n);
    ++i;
  }
  return output;
}

std::optional<std::string> punycode_decode_utf8(std::string_view in) {
  auto cps = punycode_decode(in);
  if (!cps) return std::nullopt;
  std::string utf8;
  utf8.reserve(cps->size() * 3);
  for (auto cp : *cps) append_utf8(utf8, cp);
  return utf8;
}

bool punycode_encode(const std::vector<std::uint32_t>& input, std::string& out) {
  std::uint32_t basic = 0;
  for (auto cp : input) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
      ++basic;
    }
  }
  // handled counts code points already emitted; the basic ones come out first, followed by '-'
  // only when there is at least one.
  std::uint32_t handled = basic;
  if (basic > 0) out.push_back('-');
  std::uint32_t n = kInitialN, delta = 0, bias = kInitialBias;
  const auto total = static_cast<std::uint32_t>(input.size());
  while (handled < total) {
    // m is the smallest code point not yet handled; moving n up to m costs (m - n) * (handled + 1)
    // in delta.
    std::uint32_t m = UINT32_MAX;
    for (auto cp : input) {
      if (cp >= n && cp < m) m = cp;
    }
    if (m - n > (UINT32_MAX - delta) / (handled + 1)) return false;
    delta += (m - n) * (handled + 1);
    n = m;
    for (auto cp : input) {
      // Each smaller code point passed adds one to delta, mirroring how the decoder's insertion
      // index moves; when false is returned, out keeps whatever was already appended.
      if (cp < n && ++delta == 0) return false;
      if (cp == n) {
        std::uint32_t q = delta;
        for (std::uint32_t k = kBase;; k += kBase) {
          const std::uint32_t t = threshold(k, bias);
          if (q < t) break;
          out.push_back(digit_char(t + (q - t) % (kBase - t)));
          q = (q - t) / (kBase - t);
        }
        out.push_back(digit_char(q));
        bias = adapt(delta, handled + 1, handled == basic);
        delta = 0;
        ++handled;
      }
    }
    ++delta;
    ++n;
  }
  return true;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::optional<std::vector<std::uint32_t>> decode_utf8(std::string_view in) {
  std::vector<std::uint32_t> out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size();) {
    const auto b0 = static_cast<unsigned char>(in[i]);
    std::size_t len;
    std::uint32_t cp;
    if (b0 < 0x80) {
      len = 1;
      cp = b0;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
      len = 2;
      cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      len = 3;
      cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4;
      cp = b0 & 0x07;
    } else {
      return std::nullopt;
    }
    if (i + len > in.size()) return std::nullopt;
    for (std::size_t k = 1; k < len; ++k) {
      const auto b = static_cast<unsigned char>(in[i + k]);
      if ((b & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong three- and four-byte forms, surrogates and values past 0x10FFFF are refused after
    // assembly; for example, E0 80 80 assembles to 0, which is below 0x800.
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
      return std::nullopt;
    }
    out.push_back(cp);
    i += len;
  }
  return out;
}

}  // namespace wsh::url::detail
