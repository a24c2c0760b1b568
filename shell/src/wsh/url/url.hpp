// WHATWG URL parsing for the window shell and the Desktop shell.
// Self-contained: depends on nothing but the standard library and libidn2.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wsh::url {

// Why a text did not parse; message() is a short English display text
// such as "relative URL without a base" or "invalid IPv4 address".
enum class ParseError {
  EmptyHost,
  IdnaError,
  InvalidPort,
  InvalidIpv4Address,
  InvalidIpv6Address,
  InvalidDomainCharacter,
  RelativeUrlWithoutBase,
  RelativeUrlWithCannotBeABaseBase,
  SetHostOnCannotBeABaseUrl,
  Overflow,
};

std::string_view message(ParseError e);

enum class HostKind { None, Domain, Ipv4, Ipv6, Opaque, Empty };

class Url {
 public:
  // The serialisation ("href").
  const std::string& href() const { return serialization_; }
  // Scheme without the trailing ':' ("https"), lower case.
  std::string_view scheme() const;
  // Scheme with ':' as the URL API's protocol getter gives it ("https:").
  std::string protocol() const;
  std::string_view username() const;
  std::string_view password() const;
  HostKind host_kind() const { return host_kind_; }
  bool has_host() const { return host_kind_ != HostKind::None; }
  // Serialised host without port: "example.com", "1.2.3.4", "[::1]"; empty when none.
  std::string_view host() const;
  // The URL API's host getter: host plus ":port" when a non-default port is set.
  std::string host_with_port() const;
  std::optional<std::uint16_t> port() const { return port_; }
  // The port, or the scheme's default port when none is set.
  std::optional<std::uint16_t> port_or_default() const;
  bool has_opaque_path() const { return opaque_path_; }
  // The URL API's pathname getter.
  std::string_view pathname() const;
  // Query without '?', if any; search() is the URL API's getter ("" or "?q").
  std::optional<std::string_view> query() const;
  std::string_view search() const;
  // Fragment without '#', if any; hash() is the URL API's getter ("" or "#f").
  std::optional<std::string_view> fragment() const;
  std::string_view hash() const;
  // The URL API's origin getter ("null" for opaque origins).
  std::string origin() const;
  bool is_special() const;

  friend bool operator==(const Url& a, const Url& b) { return a.serialization_ == b.serialization_; }

 private:
  friend class Parser;
  std::string serialization_;
  // Offsets into serialization_.
  std::uint32_t scheme_end_ = 0;    // index of ':'
  std::uint32_t username_end_ = 0;
  std::uint32_t host_start_ = 0;
  std::uint32_t host_end_ = 0;
  std::uint32_t path_start_ = 0;
  std::optional<std::uint32_t> query_start_;     // index of '?'
  std::optional<std::uint32_t> fragment_start_;  // index of '#'
  std::optional<std::uint16_t> port_;
  HostKind host_kind_ = HostKind::None;
  bool opaque_path_ = false;
};

// The basic URL parser, without a URL or state override.
std::expected<Url, ParseError> parse(std::string_view input, const Url* base = nullptr);

}  // namespace wsh::url
