#include "wsh/url/idna.hpp"

#include <idn2.h>

#include <cstdint>
#include <vector>

#include "wsh/url/punycode.hpp"

namespace wsh::url::detail {
namespace {

bool is_forbidden_domain_code_point(unsigned char c) {
  if (c <= 0x20 || c == 0x7F) return true;
  switch (c) {
    case '#': case '%': case '/': case ':': case '<': case '>': case '?': case '@':
    case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool starts_with_ace_prefix(std::string_view label) {
  return label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
         label[2] == '-' && label[3] == '-';
}

constexpr int kFlags = IDN2_NONTRANSITIONAL | IDN2_NO_ALABEL_ROUNDTRIP;

int idn2_raw(const std::string& label, std::string& out) {
  char* result = nullptr;
  const int rc = idn2_to_ascii_8z(label.c_str(), &result, kFlags);
  if (rc == IDN2_OK) out += result;
  idn2_free(result);
  return rc;
}

// libidn2 applies IDNA2008's hyphen rules (no "-" first or last, no "--" in
// the third and fourth positions) to U-labels; UTS 46 with CheckHyphens=false
// does not. Rerun with a stand-in for every hyphen, then put the hyphens back
// into the decoded result and encode it again. 'q' stands in because nothing
// composes with it under NFC and it maps to itself.
bool idn2_without_hyphen_rules(const std::string& label, std::string& out) {
  std::string substituted;
  substituted.reserve(label.size());
  std::size_t hyphens = 0;
  for (std::size_t i = 0; i < label.size(); ++i) {
    const std::string_view rest = std::string_view(label).substr(i);
    if (label[i] == 'q') return false;
    if (label[i] == '-') {
      substituted.push_back('q');
      ++hyphens;
    } else if (rest.starts_with("\xEF\xBC\x8D") || rest.starts_with("\xEF\xB9\xA3")) {
      // U+FF0D and U+FE63 map to "-".
      substituted.push_back('q');
      ++hyphens;
      i += 2;
    } else {
      substituted.push_back(label[i]);
    }
  }
  std::string ascii;
  if (idn2_raw(substituted, ascii) != IDN2_OK || ascii.find('.') != std::string::npos) return false;
  std::vector<std::uint32_t> code_points;
  if (starts_with_ace_prefix(ascii)) {
    auto decoded = punycode_decode(std::string_view(ascii).substr(4));
    if (!decoded) return false;
    code_points = std::move(*decoded);
  } else {
    code_points.assign(ascii.begin(), ascii.end());
  }
  std::size_t seen = 0;
  bool non_ascii = false;
  for (auto& cp : code_points) {
    if (cp == 'q') {
      cp = '-';
      ++seen;
    }
    non_ascii = non_ascii || cp >= 0x80;
  }
  // A 'q' that some other character mapped to would be indistinguishable.
  if (seen != hyphens) return false;
  if (!non_ascii) {
    for (auto cp : code_points) out.push_back(static_cast<char>(cp));
    return true;
  }
  out += "xn--";
  return punycode_encode(code_points, out);
}

// libidn2 on one label (UTF-8, ASCII already lower-cased). Our caller only hands
// it labels that hold non-ASCII text, so its IDNA2008 checks meet U-labels only.
bool idn2_label(const std::string& label, std::string& out) {
  const int rc = idn2_raw(label, out);
  if (rc == IDN2_OK) return true;
  if (rc == IDN2_HYPHEN_STARTEND || rc == IDN2_2HYPHEN) return idn2_without_hyphen_rules(label, out);
  return false;
}

// An A-label must decode to non-ASCII text that ToASCII turns back into the
// same label: that covers NFC, the code point statuses, joiners and bidi, which
// libidn2 does not check on the ASCII labels it is given.
bool valid_a_label(std::string_view lowered) {
  auto decoded = punycode_decode_utf8(lowered.substr(4));
  if (!decoded || decoded->empty()) return false;
  bool non_ascii = false;
  for (char c : *decoded) non_ascii = non_ascii || static_cast<unsigned char>(c) >= 0x80;
  if (!non_ascii) return false;
  if (starts_with_ace_prefix(*decoded)) return false;
  std::string again;
  if (!idn2_label(*decoded, again)) return false;
  return again == lowered;
}

// Length of a label separator at s[i]: '.', U+3002, U+FF0E or U+FF61; else 0.
std::size_t separator_at(std::string_view s, std::size_t i) {
  if (s[i] == '.') return 1;
  if (i + 2 < s.size()) {
    auto b0 = static_cast<unsigned char>(s[i]), b1 = static_cast<unsigned char>(s[i + 1]),
         b2 = static_cast<unsigned char>(s[i + 2]);
    if (b0 == 0xE3 && b1 == 0x80 && b2 == 0x82) return 3;
    if (b0 == 0xEF && b1 == 0xBC && b2 == 0x8E) return 3;
    if (b0 == 0xEF && b1 == 0xBD && b2 == 0xA1) return 3;
  }
  return 0;
}

bool check_a_labels(std::string_view ascii) {
  std::size_t start = 0;
  while (start <= ascii.size()) {
    auto dot = ascii.find('.', start);
    auto end = dot == std::string_view::npos ? ascii.size() : dot;
    auto label = ascii.substr(start, end - start);
    if (starts_with_ace_prefix(label) && !valid_a_label(label)) return false;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return true;
}

}  // namespace

std::expected<std::string, ParseError> domain_to_ascii(std::string_view domain) {
  std::string result;
  result.reserve(domain.size());
  bool ascii = true;
  for (char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;

  if (ascii) {
    for (char c : domain) result.push_back(ascii_lower(c));
  } else {
    // Label by label, so that ASCII labels keep the UTS 46 rules (no STD3, no
    // hyphen checks) instead of libidn2's stricter IDNA2008 ones.
    std::string label;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= domain.size(); ++i) {
      const std::size_t sep = i < domain.size() ? separator_at(domain, i) : 1;
      if (sep == 0) continue;
      auto raw = domain.substr(start, i - start);
      bool label_ascii = true;
      for (char c : raw) label_ascii = label_ascii && static_cast<unsigned char>(c) < 0x80;
      if (label_ascii) {
        for (char c : raw) result.push_back(ascii_lower(c));
      } else {
        // A label that starts "xn--" must be ASCII.
        if (starts_with_ace_prefix(raw)) return std::unexpected(ParseError::IdnaError);
        label.clear();
        for (char c : raw) label.push_back(ascii_lower(c));
        if (!idn2_label(label, result)) return std::unexpected(ParseError::IdnaError);
      }
      if (i < domain.size()) result.push_back('.');
      i += sep - 1;
      start = i + 1;
    }
  }
  if (result.find("xn--") != std::string::npos && !check_a_labels(result)) {
    return std::unexpected(ParseError::IdnaError);
  }
  if (result.empty()) return std::unexpected(ParseError::IdnaError);
  for (char c : result) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) {
      return std::unexpected(ParseError::InvalidDomainCharacter);
    }
  }
  return result;
}

}  // namespace wsh::url::detail
