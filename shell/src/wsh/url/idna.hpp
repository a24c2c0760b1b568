// Domain to ASCII as the URL standard runs it: UTS 46 ToASCII, non-transitional,
// CheckHyphens=false, CheckBidi=true, CheckJoiners=true, UseSTD3ASCIIRules=false,
// VerifyDnsLength=false, then the forbidden domain code point check.
//
// libidn2 does the mapping, normalisation and IDNA2008 checks; idna.cpp closes
// the gaps to UTS 46 (ASCII case, hyphen rules, symbols and emoji, A-labels in
// ASCII input, labels of any length). Still stricter than UTS 46, all rare in
// practice:
// - a label over 1 KB of input or of mapped text (bounds the work);
// - a label too long for libidn2 (an A-label over 63 octets) that needs mapping,
//   when a piece of it fails the label checks on its own;
// - a right-to-left label holding a symbol or an edge/"--" hyphen;
// - a character that maps to a symbol (U+FE31) or a UTS 46-only combining mark (U+20D0);
// - a label needing a stand-in that also holds a character mapping to 'q' (U+FF51).
// More lenient: bidi is checked label by label, so a left-to-right label next
// to a right-to-left one is not held to the left-to-right rules.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "wsh/url/url.hpp"

namespace wsh::url::detail {

// domain: the percent-decoded host as bytes (UTF-8, possibly invalid).
std::expected<std::string, ParseError> domain_to_ascii(std::string_view domain);

}  // namespace wsh::url::detail
