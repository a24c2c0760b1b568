// The host parser and host serialisation.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "wsh/url/url.hpp"

namespace wsh::url::detail {

struct Host {
  HostKind kind = HostKind::Empty;
  std::string serialized;  // as the URL serialises it: "a.b", "1.2.3.4", "[::1]"
};

// is_opaque: the URL's scheme is not special.
std::expected<Host, ParseError> parse_host(std::string_view input, bool is_opaque);

// Pieces of the host parser, exposed for tests.
bool ends_in_a_number(std::string_view domain);
std::expected<std::uint32_t, ParseError> parse_ipv4(std::string_view input);
std::expected<std::array<std::uint16_t, 8>, ParseError> parse_ipv6(std::string_view input);
void serialize_ipv4(std::string& out, std::uint32_t address);
void serialize_ipv6(std::string& out, const std::array<std::uint16_t, 8>& address);

}  // namespace wsh::url::detail
