/*
 * Reads each part of a parsed URL from one stored serialisation. The getters slice it at offsets
 * recorded during parsing, so the views they return last only as long as the Url and its string.
 * origin also reparses a blob URL's path, and message maps each ParseError to display text.
 */
#include "wsh/url/url.hpp"

namespace wsh::url {

std::string_view message(ParseError e) {
  switch (e) {
    case ParseError::EmptyHost: return "empty host";
    case ParseError::IdnaError: return "invalid international domain name";
    case ParseError::InvalidPort: return "invalid port number";
    case ParseError::InvalidIpv4Address: return "invalid IPv4 address";
    case ParseError::InvalidIpv6Address: return "invalid IPv6 address";
    case ParseError::InvalidDomainCharacter: return "invalid domain character";
    case ParseError::RelativeUrlWithoutBase: return "relative URL without a base";
    case ParseError::RelativeUrlWithCannotBeABaseBase: return "relative URL with a cannot-be-a-base base";
    case ParseError::SetHostOnCannotBeABaseUrl: return "a cannot-be-a-base URL doesn't have a host to set";
    case ParseError::Overflow: return "URLs more than 4 GB are not supported";
  }
  // Reached only for a value outside the listed enumerators.
  return "invalid URL";
}

namespace {

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

}  // namespace

std::string_view Url::scheme() const {
  return std::string_view(serialization_).substr(0, scheme_end_);
}

std::string Url::protocol() const {
  return serialization_.substr(0, scheme_end_ + 1);
}

std::string_view Url::username() const {
  if (!has_host()) return {};
  const std::uint32_t start = scheme_end_ + 3;
  return std::string_view(serialization_).substr(start, username_end_ - start);
}

std::string_view Url::password() const {
  // A password exists only when the character at username_end_ is ':' and comes before the host.
  if (!has_host() || username_end_ >= host_start_ || serialization_[username_end_] != ':') return {};
  // Between ':' and the '@' that ends the user information.
  return std::string_view(serialization_).substr(username_end_ + 1, host_start_ - username_end_ - 2);
}

std::string_view Url::host() const {
  return std::string_view(serialization_).substr(host_start_, host_end_ - host_start_);
}

std::string Url::host_with_port() const {
  std::string out(host());
  if (port_) {
    out.push_back(':');
    out += std::to_string(*port_);
  }
  return out;
}

std::optional<std::uint16_t> Url::port_or_default() const {
  if (port_) return port_;
  return default_port(scheme());
}

std::string_view Url::pathname() const {
  // The path ends at '?', or else at '#', or else at the end of the string.
  std::uint32_t end = query_start_   ? *query_start_
                      : fragment_start_ ? *fragment_start_
                                        : static_cast<std::uint32_t>(serialization_.size());
  return std::string_view(serialization_).substr(path_start_, end - path_start_);
}

std::optional<std::string_view> Url::query() const {
  if (!query_start_) return std::nullopt;
  std::uint32_t end = fragment_start_ ? *fragment_start_ : static_cast<std::uint32_t>(serialization_.size());
  // Skip the '?' itself; a fragment, when present, ends the query.
  return std::string_view(serialization_).substr(*query_start_ + 1, end - *query_start_ - 1);
}

std::string_view Url::search() const {
  auto q = query();
  if (!q || q->empty()) return {};
  return std::string_view(serialization_).substr(*query_start_, q->size() + 1);
}

std::optional<std::string_view> Url::fragment() const {
  if (!fragment_start_) return std::nullopt;
  return std::string_view(serialization_).substr(*fragment_start_ + 1);
}

std::string_view Url::hash() const {
  auto f = fragment();
  if (!f || f->empty()) return {};
  return std::string_view(serialization_).substr(*fragment_start_);
}

bool Url::is_special() const {
  auto s = scheme();
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

std::string Url::origin() const {
  auto s = scheme();
  if (s == "blob") {
    // The origin of the URL the path holds, when that is an http(s) URL.
    auto inner = parse(pathname());
    // Only http and https inner URLs give a tuple origin; any other inner URL, or one that fails
    // to parse, gives "null".
    if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) return inner->origin();
    return "null";
  }
  // file is not listed, so its origin is "null" even though is_special() is true for it.
  if (s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp") {
    std::string out;
    // Leaves room for "://" plus up to six characters of ":port".
    out.reserve(s.size() + 3 + (host_end_ - host_start_) + 6);
    out += s;
    out += "://";
    out += host();
    if (port_) {
      out.push_back(':');
      out += std::to_string(*port_);
    }
    return out;
  }
  return "null";
}

}  // namespace wsh::url
