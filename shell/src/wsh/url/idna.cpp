#include "wsh/url/idna.hpp"

#include <idn2.h>

#include <cstdint>
#include <vector>

#include "wsh/url/punycode.hpp"
#include "wsh/url/uts46_extra.hpp"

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
// libidn2's limit for a label; what we encode ourselves keeps to it too, so
// that it parses again.
constexpr std::size_t kMaxLabel = 63;
constexpr std::size_t kMaxLabelInput = 1024;

int idn2_raw(const std::string& label, std::string& out) {
  char* result = nullptr;
  const int rc = idn2_to_ascii_8z(label.c_str(), &result, kFlags);
  if (rc == IDN2_OK) out += result;
  idn2_free(result);
  return rc;
}

// Where UTS 46 and libidn2 part ways on a U-label: libidn2 applies IDNA2008's
// hyphen rules (no "-" first or last, no "--" in the third and fourth
// positions), which CheckHyphens=false turns off, and IDNA2008's DISALLOWED to
// symbols and emoji that UTS 46 keeps valid. Rerun libidn2 with the stand-in
// 'q' for each such code point, then put them back into the decoded result and
// encode it again. 'q' maps to itself, is inert under NFC and joins nothing, so
// every other check sees the same label; it is a left-to-right letter, so a
// right-to-left label with a stand-in fails the bidi rule (we err on refusing).
// Original 'q's are stand-ins for themselves, which keeps the order exact.
bool idn2_with_stand_ins(const std::string& label, std::string& out) {
  auto code_points = decode_utf8(label);
  if (!code_points) return false;
  std::string substituted;
  substituted.reserve(label.size());
  std::vector<std::uint32_t> originals;
  bool swapped = false;
  for (auto cp : *code_points) {
    if (cp == 'q') {
      originals.push_back(cp);
      substituted.push_back('q');
    } else if (cp == '-' || cp == 0xFE63 || cp == 0xFF0D || is_uts46_only_valid(cp)) {
      // U+FE63 and U+FF0D map to "-"; the others map to themselves.
      originals.push_back(cp == 0xFE63 || cp == 0xFF0D ? '-' : cp);
      substituted.push_back('q');
      swapped = true;
    } else {
      append_utf8(substituted, cp);
    }
  }
  if (!swapped) return false;
  std::string ascii;
  if (idn2_raw(substituted, ascii) != IDN2_OK || ascii.find('.') != std::string::npos) return false;
  std::vector<std::uint32_t> mapped;
  if (starts_with_ace_prefix(ascii)) {
    auto decoded = punycode_decode(std::string_view(ascii).substr(4));
    if (!decoded) return false;
    mapped = std::move(*decoded);
  } else {
    mapped.assign(ascii.begin(), ascii.end());
  }
  std::size_t next = 0;
  bool non_ascii = false;
  for (auto& cp : mapped) {
    if (cp == 'q') {
      // A 'q' that another character mapped to would throw the order off.
      if (next == originals.size()) return false;
      cp = originals[next++];
    }
    non_ascii = non_ascii || cp >= 0x80;
  }
  if (next != originals.size()) return false;
  if (!non_ascii) {
    for (auto cp : mapped) out.push_back(static_cast<char>(cp));
    return true;
  }
  std::string a_label = "xn--";
  if (!punycode_encode(mapped, a_label) || a_label.size() > kMaxLabel) return false;
  out += a_label;
  return true;
}

// libidn2 on one label (UTF-8, ASCII already lower-cased). Our caller only hands
// it labels that hold non-ASCII text, so its IDNA2008 checks meet U-labels only.
bool idn2_label(const std::string& label, std::string& out) {
  // A label this long cannot come out within libidn2's 63 octets short of a run
  // of ignorable code points; refusing it up front bounds libidn2's work.
  if (label.size() > kMaxLabelInput) return false;
  const int rc = idn2_raw(label, out);
  if (rc == IDN2_OK) return true;
  switch (rc) {
    case IDN2_HYPHEN_STARTEND:
    case IDN2_2HYPHEN:
    case IDN2_DISALLOWED:
    case IDN2_CONTEXTO:
    case IDN2_CONTEXTO_NO_RULE:
    case IDN2_UNASSIGNED:
      return idn2_with_stand_ins(label, out);
    default:
      return false;
  }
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

// Could the label map to text with two hyphens (as in "xn--")? Only '-',
// U+FE63 and U+FF0D map to a hyphen-minus.
bool may_map_to_hyphens(std::string_view label) {
  return label.find('-') != std::string_view::npos || label.find("\xEF\xB9\xA3") != std::string_view::npos ||
         label.find("\xEF\xBC\x8D") != std::string_view::npos;
}

}  // namespace

std::expected<std::string, ParseError> domain_to_ascii(std::string_view domain) {
  std::string result;
  result.reserve(domain.size());
  bool ascii = true;
  for (char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;

  if (ascii) {
    for (char c : domain) result.push_back(ascii_lower(c));
    if (result.find("xn--") != std::string::npos && !check_a_labels(result)) {
      return std::unexpected(ParseError::IdnaError);
    }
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
      const std::size_t out_start = result.size();
      if (label_ascii) {
        for (char c : raw) result.push_back(ascii_lower(c));
        if (starts_with_ace_prefix(raw) && !valid_a_label(std::string_view(result).substr(out_start))) {
          return std::unexpected(ParseError::IdnaError);
        }
      } else {
        // A label that starts "xn--" must be ASCII.
        if (starts_with_ace_prefix(raw)) return std::unexpected(ParseError::IdnaError);
        label.clear();
        for (char c : raw) label.push_back(ascii_lower(c));
        if (!idn2_label(label, result)) return std::unexpected(ParseError::IdnaError);
        // libidn2 passes an A-label through unchecked when the mapping yields
        // one (full-width "xn--..."); what it encoded itself is valid already.
        if (may_map_to_hyphens(raw) && !check_a_labels(std::string_view(result).substr(out_start))) {
          return std::unexpected(ParseError::IdnaError);
        }
      }
      if (i < domain.size()) result.push_back('.');
      i += sep - 1;
      start = i + 1;
    }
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
