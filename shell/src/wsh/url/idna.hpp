// Domain to ASCII as the URL standard runs it: UTS 46 ToASCII, non-transitional,
// CheckHyphens=false, CheckBidi=true, CheckJoiners=true, UseSTD3ASCIIRules=false,
// VerifyDnsLength=false, then the forbidden domain code point check.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "wsh/url/url.hpp"

namespace wsh::url::detail {

// domain: the percent-decoded host as bytes (UTF-8, possibly invalid).
std::expected<std::string, ParseError> domain_to_ascii(std::string_view domain);

}  // namespace wsh::url::detail
