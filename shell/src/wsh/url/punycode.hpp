// Punycode (RFC 3492) decoding of the part of an A-label after "xn--".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wsh::url::detail {

// The decoded label as UTF-8, or nullopt for invalid input (including
// labels longer than a DNS label, which nothing downstream accepts anyway).
std::optional<std::string> punycode_decode_utf8(std::string_view encoded);

}  // namespace wsh::url::detail
