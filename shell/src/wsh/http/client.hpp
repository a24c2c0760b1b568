// A small HTTP client over libcurl: one GET per call, each on a handle of its
// own, so no connection, cache or cookie outlives a call or is shared between
// calls. Safe to use from any number of threads at once.
//
// Defaults: redirects followed (at most 10 in a row), http and https only,
// for the request and for every redirect; the only request header besides
// those HTTP requires is "Accept: */*" (no User-Agent, no Accept-Encoding);
// the proxy that the system's proxy resolver names for the URL (see
// set_system_proxy_resolver; without one, proxies from the environment:
// http_proxy, https_proxy, all_proxy, no_proxy); server certificates checked
// against the system trust store.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <optional>
#include <string_view>

#include "wsh/types.hpp"
#include "wsh/url/url.hpp"

namespace wsh::http {

// Initialises the TLS stack and libcurl for the process. Calling it again,
// from any thread, is harmless; every request calls it itself as well.
Result<> install_default_provider();

// The proxy for a request to a URL: "direct://" for none, else the proxy's
// URL ("http://host:port"; https, socks4, socks4a, socks5 and socks5h work
// too). An error fails the request, as the web engine fails a load whose
// proxy cannot be found.
using ProxyResolver = std::function<Result<std::string>(const url::Url& url)>;

// The resolver of the desktop's proxy settings, which clients use unless
// their options name another. Set once, before the first request.
void set_system_proxy_resolver(ProxyResolver resolver);

struct ClientOptions {
  // Bounds the whole exchange: resolving, connecting, TLS, the request, the
  // response head and the whole body. Zero means no bound.
  std::chrono::milliseconds timeout{0};
  // Empty: the system's resolver, if one was set.
  ProxyResolver proxy;
  // Ends a transfer that moves no byte for this long. Zero means no bound.
  std::chrono::seconds stall_timeout{0};
  // https only, for the request and for every redirect.
  bool https_only = false;
};

struct Handlers {
  // Called once, with the final status after redirects, before any body
  // chunk. Returning false leaves the body unread. May be empty.
  std::function<bool(int status)> on_status;
  // Only for a 2xx answer, before any body chunk: the announced body size,
  // nothing when the answer does not announce one. May be empty.
  std::function<void(std::optional<std::uint64_t> length)> on_length;
  // Only for a 2xx answer: the body, piece by piece as it arrives. Returning
  // false stops the transfer at once. May be empty (the body is then read and
  // dropped).
  std::function<bool(std::string_view chunk)> on_body;
};

struct Response {
  int status = 0;                // final status after redirects
  std::uint64_t body_bytes = 0;  // bytes handed to on_body
  // True when the whole body was read; false when it was left unread
  // (a non-2xx answer, or on_status said so) or on_body stopped it.
  bool body_complete = false;
  bool stopped = false;  // on_body returned false
};

class Client {
 public:
  explicit Client(ClientOptions options = {});

  // One GET of url. A non-2xx status is a successful Response whose body was
  // not read. Errors (no host, a scheme other than http/https, resolving,
  // connecting, TLS, too many redirects, the time-out, a broken transfer)
  // are English texts.
  Result<Response> get(const url::Url& url, const Handlers& handlers = {}) const;

 private:
  ClientOptions options_;
};

}  // namespace wsh::http
