#include "wsh/http/client.hpp"

#include <curl/curl.h>

#include <charconv>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace wsh::http {

namespace {

constexpr long kMaxRedirects = 10;
constexpr const char* kAllowedSchemes = "http,https";

bool is_2xx(int status) { return status >= 200 && status <= 299; }

bool iequals_prefix(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// The state of one transfer, shared by libcurl's callbacks.
struct Transfer {
  CURL* handle = nullptr;
  const Handlers* handlers = nullptr;
  // The header block being read (one per answer: interim, redirects, final).
  int head_status = 0;
  bool head_has_location = false;
  // The final answer, once known.
  bool decided = false;
  int status = 0;
  bool read_body = false;
  bool skipped = false;
  bool stopped = false;
  std::uint64_t body_bytes = 0;
  // An exception from a handler, carried past libcurl's C frames.
  std::exception_ptr error;
};

void decide(Transfer& t, int status) {
  t.decided = true;
  t.status = status;
  bool want = is_2xx(status);
  if (t.handlers->on_status && !t.handlers->on_status(status)) want = false;
  t.read_body = want;
  t.skipped = !want;
  if (want && t.handlers->on_length) {
    curl_off_t length = -1;
    if (curl_easy_getinfo(t.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
      t.handlers->on_length(static_cast<std::uint64_t>(length));
    else
      t.handlers->on_length(std::nullopt);
  }
}

int response_code(CURL* handle) {
  long code = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
  return static_cast<int>(code);
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t len = size * count;
  if (t.decided) return len;  // trailers
  const std::string_view line(data, len);
  try {
    if (line.starts_with("HTTP/")) {
      // "HTTP/1.1 200 OK", "HTTP/2 200": a new answer begins.
      const auto sp = line.find(' ');
      int code = 0;
      if (sp != std::string_view::npos) {
        const char* first = line.data() + sp + 1;
        std::from_chars(first, line.data() + line.size(), code);
      }
      t.head_status = code;
      t.head_has_location = false;
    } else if (iequals_prefix(line, "location:")) {
      t.head_has_location = !trim(line.substr(9)).empty();
    } else if (line == "\r\n" || line == "\n") {
      // End of a head. Interim answers and redirects that libcurl follows
      // (or fails on as one too many) are not the final answer.
      const int s = t.head_status;
      if (s >= 100 && s <= 199) return len;
      if (s >= 300 && s <= 399 && t.head_has_location) return len;
      decide(t, s);
      if (t.skipped) return 0;  // ends the transfer before any body is read
    }
  } catch (...) {
    t.error = std::current_exception();
    return 0;
  }
  return len;
}

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t len = size * count;
  try {
    if (!t.decided) decide(t, t.head_status ? t.head_status : response_code(t.handle));
    if (!t.read_body) return 0;
    t.body_bytes += len;
    if (t.handlers->on_body && !t.handlers->on_body(std::string_view(data, len))) {
      t.stopped = true;
      return 0;
    }
  } catch (...) {
    t.error = std::current_exception();
    return 0;
  }
  return len;
}

std::mutex& system_resolver_mutex() {
  static std::mutex m;
  return m;
}

ProxyResolver& system_resolver() {
  static ProxyResolver resolver;
  return resolver;
}

// The value of CURLOPT_PROXY for a resolver's answer: "" (no proxy, not
// even from the environment) for "direct://".
Result<std::string> curl_proxy(const std::string& proxy) {
  if (proxy == "direct://") return std::string();
  for (std::string_view scheme : {"http://", "https://", "socks4://", "socks4a://", "socks5://", "socks5h://"})
    if (proxy.starts_with(scheme) && proxy.size() > scheme.size()) return proxy;
  return fail("proxy not supported: " + proxy);
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};

}  // namespace

Result<> install_default_provider() {
  // A function-local static: initialised exactly once, whichever thread comes first.
  static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (rc != CURLE_OK) return fail(std::string("could not initialise the HTTP client: ") + curl_easy_strerror(rc));
  return {};
}

void set_system_proxy_resolver(ProxyResolver resolver) {
  std::lock_guard lock(system_resolver_mutex());
  system_resolver() = std::move(resolver);
}

Client::Client(ClientOptions options) : options_(std::move(options)) {
  if (!options_.proxy) {
    std::lock_guard lock(system_resolver_mutex());
    options_.proxy = system_resolver();
  }
}

Result<Response> Client::get(const url::Url& url, const Handlers& handlers) const {
  if (auto init = install_default_provider(); !init) return fail(init.error());
  if (!url.has_host()) return fail("URL without a host: " + url.href());
  if ((url.scheme() != "http" || options_.https_only) && url.scheme() != "https")
    return fail("scheme not allowed: " + std::string(url.scheme()));

  std::optional<std::string> proxy;
  if (options_.proxy) {
    auto named = options_.proxy(url);
    if (!named) return fail("no proxy for " + url.href() + ": " + named.error());
    auto value = curl_proxy(*named);
    if (!value) return fail(value.error());
    proxy = std::move(*value);
  }

  std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  if (!handle) return fail("could not create an HTTP request");
  CURL* h = handle.get();

  Transfer t;
  t.handle = h;
  t.handlers = &handlers;
  char errors[CURL_ERROR_SIZE] = {};

  bool ok = true;
  auto set = [&](CURLoption opt, auto value) { ok = ok && curl_easy_setopt(h, opt, value) == CURLE_OK; };
  set(CURLOPT_URL, url.href().c_str());
  set(CURLOPT_HTTPGET, 1L);
  const char* schemes = options_.https_only ? "https" : kAllowedSchemes;
  set(CURLOPT_PROTOCOLS_STR, schemes);
  set(CURLOPT_REDIR_PROTOCOLS_STR, schemes);
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, kMaxRedirects);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_NOSIGNAL, 1L);  // no SIGALRM games: we run on many threads
  // A proxy's CONNECT answer is not the server's answer.
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // Redirects keep the proxy found for the first URL.
  // The resolver has applied the exceptions already: no_proxy from the
  // environment must not undo its answer.
  if (proxy) {
    set(CURLOPT_PROXY, proxy->c_str());
    set(CURLOPT_NOPROXY, "");
  }
  if (options_.timeout.count() > 0) set(CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout.count()));
  if (options_.stall_timeout.count() > 0) {
    set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(options_.stall_timeout.count()));
  }
  set(CURLOPT_ERRORBUFFER, errors);
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&t));
  set(CURLOPT_WRITEFUNCTION, &on_data);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&t));
  if (!ok) return fail("could not set up the HTTP request");

  const CURLcode rc = curl_easy_perform(h);
  if (t.error) std::rethrow_exception(t.error);

  if (rc == CURLE_OK) {
    if (!t.decided) decide(t, response_code(h));  // an answer without a body
    return Response{.status = t.status, .body_bytes = t.body_bytes, .body_complete = t.read_body, .stopped = false};
  }
  if (rc == CURLE_WRITE_ERROR && (t.skipped || t.stopped))
    return Response{.status = t.status, .body_bytes = t.body_bytes, .body_complete = false, .stopped = t.stopped};

  std::string text = curl_easy_strerror(rc);
  if (errors[0] != '\0') text += ": " + std::string(trim(errors));
  return fail(std::move(text));
}

}  // namespace wsh::http
