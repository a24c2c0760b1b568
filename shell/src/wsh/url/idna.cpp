#include "wsh/url/idna.hpp"

#include <idn2.h>

#include <algorithm>
#include <cstdint>
#include <optional>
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
// IDNA2008's checks without the UTS 46 mapping. They test NFC first, then that
// each code point is PVALID or allowed in its context, joiners and bidi; a
// code point PVALID there is one that UTS 46 maps to itself.
constexpr int kUnmappedFlags = IDN2_NO_TR46 | IDN2_NO_ALABEL_ROUNDTRIP;
// Bounds the work on one label (libidn2's, and punycode's quadratic worst
// case), for the label as given and as mapped. No DNS length limit applies.
constexpr std::size_t kMaxLabelInput = 1024;
// A long label is mapped in pieces of at most this many code points.
constexpr std::size_t kPiece = 12;

int idn2_raw(const std::string& label, std::string& out, int flags = kFlags) {
  // libidn2 reads up to the first NUL: a label holding one would be cut short
  // and pass as its front part.
  if (label.find('\0') != std::string::npos) return IDN2_ENCODING_ERROR;
  char* result = nullptr;
  const int rc = idn2_to_ascii_8z(label.c_str(), &result, flags);
  if (rc == IDN2_OK) out += result;
  idn2_free(result);
  return rc;
}

// libidn2 writes no A-label over 63 octets, nor takes a label of over 255
// code points through its mapping; it says so with one of these.
bool too_long_for_idn2(int rc) {
  return rc == IDN2_PUNYCODE_BIG_OUTPUT || rc == IDN2_TOO_BIG_LABEL || rc == IDN2_TOO_BIG_DOMAIN;
}

// Errors that a stand-in letter may lift (see below).
bool stand_in_may_help(int rc) {
  switch (rc) {
    case IDN2_HYPHEN_STARTEND:
    case IDN2_2HYPHEN:
    case IDN2_DISALLOWED:
    case IDN2_CONTEXTO:
    case IDN2_CONTEXTO_NO_RULE:
    case IDN2_UNASSIGNED:
      return true;
    default:
      return false;
  }
}

struct StandIns {
  std::string text;                     // the label with 'q' in place of each
  std::vector<std::uint32_t> originals;  // what each 'q' stands for, in order
  bool swapped = false;
};

// ASCII that UTS 46 keeps (UseSTD3ASCIIRules=false) and IDNA2008 disallows.
bool is_std3_only_ascii(std::uint32_t cp) {
  return cp < 0x80 && cp != '-' && !(cp >= 'a' && cp <= 'z') && !(cp >= '0' && cp <= '9');
}

// identity: for a label that must map to itself, so U+FE63 and U+FF0D (which
// map to "-") stay, and STD3 ASCII, which libidn2 only allows while it maps,
// takes a stand-in.
std::optional<StandIns> stand_ins_for(std::string_view label, bool identity) {
  auto code_points = decode_utf8(label);
  if (!code_points) return std::nullopt;
  StandIns s;
  s.text.reserve(label.size());
  for (auto cp : *code_points) {
    if (cp == 'q') {
      s.originals.push_back(cp);
      s.text.push_back('q');
    } else if (cp == '-' || (!identity && (cp == 0xFE63 || cp == 0xFF0D)) || is_uts46_only_valid(cp) ||
               (identity && is_std3_only_ascii(cp))) {
      // U+FE63 and U+FF0D map to "-"; the others map to themselves.
      s.originals.push_back(cp == 0xFE63 || cp == 0xFF0D ? '-' : cp);
      s.text.push_back('q');
      s.swapped = true;
    } else {
      append_utf8(s.text, cp);
    }
  }
  return s;
}

bool idn2_label(const std::string& label, std::string& out, bool whole_only = false);

// Where UTS 46 and libidn2 part ways on a U-label: libidn2 applies IDNA2008's
// hyphen rules (no "-" first or last, no "--" in the third and fourth
// positions), which CheckHyphens=false turns off, and IDNA2008's DISALLOWED to
// symbols and emoji that UTS 46 keeps valid. Rerun libidn2 with the stand-in
// 'q' for each such code point, then put them back into the decoded result and
// encode it again. 'q' maps to itself, is inert under NFC and joins nothing, so
// every other check sees the same label; it is a left-to-right letter, so a
// right-to-left label with a stand-in fails the bidi rule (we err on refusing).
// Original 'q's are stand-ins for themselves, which keeps the order exact.
bool long_label(const std::string& label, std::string& out);

bool idn2_with_stand_ins(const std::string& label, std::string& out, bool whole_only) {
  auto stand_ins = stand_ins_for(label, false);
  if (!stand_ins || !stand_ins->swapped) return false;
  const auto& originals = stand_ins->originals;
  std::string ascii;
  const int rc = idn2_raw(stand_ins->text, ascii);
  if (too_long_for_idn2(rc)) return !whole_only && long_label(label, out);
  if (rc != IDN2_OK || ascii.find('.') != std::string::npos) return false;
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
  if (!punycode_encode(mapped, a_label)) return false;
  out += a_label;
  return true;
}

// Is the label (UTF-8, not all ASCII) its own UTS 46 mapping, and does it pass
// the label checks? Hyphen rules, symbols and STD3 ASCII go through stand-ins.
bool maps_to_itself(const std::string& label) {
  std::string ignored;
  const int rc = idn2_raw(label, ignored, kUnmappedFlags);
  if (rc == IDN2_OK || rc == IDN2_PUNYCODE_BIG_OUTPUT) return true;
  if (!stand_in_may_help(rc)) return false;  // IDN2_NOT_NFC among them
  auto stand_ins = stand_ins_for(label, true);
  if (!stand_ins || !stand_ins->swapped) return false;
  // All stand-ins and ASCII: nothing left that could map.
  bool ascii = true;
  for (char c : stand_ins->text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return true;
  const int again = idn2_raw(stand_ins->text, ignored, kUnmappedFlags);
  return again == IDN2_OK || again == IDN2_PUNYCODE_BIG_OUTPUT;
}

// The mapping goes code point by code point, so the pieces' mappings put
// together are the label's mapping up to normalisation; maps_to_itself on the
// result then shows it normalised, hence the same as the label mapped whole.
// Each piece ends before a code point that maps on its own to something (no
// combining mark, joiner or ignorable), so that the next piece can start there.
bool map_in_pieces(const std::vector<std::uint32_t>& cps, std::vector<std::uint32_t>& mapped) {
  auto utf8 = [&](std::size_t from, std::size_t to) {
    std::string s;
    for (std::size_t k = from; k < to; ++k) append_utf8(s, cps[k]);
    return s;
  };
  auto maps_alone = [&](std::size_t k) {
    std::string alone;
    return cps[k] < 0x80 || (idn2_label(utf8(k, k + 1), alone, true) && !alone.empty());
  };
  std::size_t i = 0;
  while (i < cps.size()) {
    bool mapped_piece = false;
    int tries = 0;
    for (std::size_t end = std::min(cps.size(), i + kPiece); end > i && tries < 4 && !mapped_piece; --end) {
      if (end < cps.size() && !maps_alone(end)) continue;
      ++tries;
      std::string ascii;
      if (!idn2_label(utf8(i, end), ascii, true) || ascii.find('.') != std::string::npos) continue;
      if (starts_with_ace_prefix(ascii)) {
        auto decoded = punycode_decode(std::string_view(ascii).substr(4));
        if (!decoded) return false;
        mapped.insert(mapped.end(), decoded->begin(), decoded->end());
      } else {
        mapped.insert(mapped.end(), ascii.begin(), ascii.end());
      }
      i = end;
      mapped_piece = true;
    }
    if (!mapped_piece) return false;
  }
  return true;
}

// A label too long for libidn2: checked by it, mapped in pieces and encoded here.
bool long_label(const std::string& label, std::string& out) {
  auto cps = decode_utf8(label);
  if (!cps) return false;
  std::vector<std::uint32_t> mapped;
  if (maps_to_itself(label)) {
    mapped = std::move(*cps);
  } else {
    if (!map_in_pieces(*cps, mapped)) return false;
    std::string text;
    for (auto cp : mapped) append_utf8(text, cp);
    bool non_ascii = false;
    for (auto cp : mapped) non_ascii = non_ascii || cp >= 0x80;
    // Within the bound, so that the A-label reads back.
    if (text.size() > kMaxLabelInput || (non_ascii && !maps_to_itself(text))) return false;
    if (!non_ascii) {
      out += text;
      return true;
    }
  }
  std::string a_label = "xn--";
  if (!punycode_encode(mapped, a_label) || a_label.size() - 4 > kMaxPunycode) return false;
  out += a_label;
  return true;
}

// libidn2 on one label (UTF-8, ASCII already lower-cased). Our caller only hands
// it labels that hold non-ASCII text, so its IDNA2008 checks meet U-labels only.
// whole_only: no piecewise mapping of a label too long for libidn2.
bool idn2_label(const std::string& label, std::string& out, bool whole_only) {
  if (label.size() > kMaxLabelInput) return false;
  const int rc = idn2_raw(label, out);
  if (rc == IDN2_OK) return true;
  if (too_long_for_idn2(rc)) return !whole_only && long_label(label, out);
  return stand_in_may_help(rc) && idn2_with_stand_ins(label, out, whole_only);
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
  // UTS 46 keeps ASCII (lower-cased), so a forbidden one in the input is one
  // in the result, or the mapping fails. Refusing it here also keeps NULs away
  // from libidn2's C strings.
  for (char c : domain) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) {
      return std::unexpected(ParseError::InvalidDomainCharacter);
    }
  }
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
