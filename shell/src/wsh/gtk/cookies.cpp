// Setting a cookie on a webview's cookie store, waiting for the store.
#include <libsoup/soup.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "wsh/gtk/gtk_backend.hpp"

namespace wsh::gtk {

namespace {

using namespace std::chrono_literals;
constexpr auto kCookieTimeout = 10s;

bool has_control(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// The host a Domain attribute names: RFC 6265 ignores one leading dot.
std::string_view domain_host(std::string_view domain) {
  if (domain.starts_with('.')) domain.remove_prefix(1);
  return domain;
}

bool is_ip_literal(std::string_view host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return g_hostname_is_ip_address(std::string(host).c_str());
}

Result<> check_cookie(const Cookie& c) {
  if (c.name.empty() || has_control(c.name) || c.name.find_first_of(" ;=,\t") != std::string::npos)
    return fail("invalid cookie name \"" + c.name + "\"");
  if (has_control(c.value) || c.value.find(';') != std::string::npos)
    return fail("invalid value for cookie " + c.name);
  const auto host = domain_host(c.domain);
  if (host.empty() || host.starts_with('.') || has_control(c.domain) ||
      c.domain.find_first_of(" ;,/") != std::string::npos)
    return fail("invalid domain for cookie " + c.name);
  if (!c.path.starts_with('/') || has_control(c.path) || c.path.find(';') != std::string::npos)
    return fail("invalid path for cookie " + c.name);
  return {};
}

SoupCookie* make_soup_cookie(const Cookie& c) {
  int max_age = -1;  // a session cookie
  if (c.max_age_seconds) max_age = static_cast<int>(std::clamp<std::int64_t>(*c.max_age_seconds, 0, INT_MAX));
  // The domain means what a Domain attribute means: a domain cookie, which
  // libsoup marks with a leading dot, the same cookie a page's
  // "Domain=<host>" makes. An IP address can only be host-only.
  const std::string host(domain_host(c.domain));
  const std::string domain = is_ip_literal(host) ? host : "." + host;
  SoupCookie* cookie = soup_cookie_new(c.name.c_str(), c.value.c_str(), domain.c_str(), c.path.c_str(), max_age);
  soup_cookie_set_secure(cookie, c.secure);
  soup_cookie_set_http_only(cookie, c.http_only);
  switch (c.same_site) {
    case Cookie::SameSite::None:
      soup_cookie_set_same_site_policy(cookie, SOUP_SAME_SITE_POLICY_NONE);
      break;
    case Cookie::SameSite::Lax:
      soup_cookie_set_same_site_policy(cookie, SOUP_SAME_SITE_POLICY_LAX);
      break;
    case Cookie::SameSite::Strict:
      soup_cookie_set_same_site_policy(cookie, SOUP_SAME_SITE_POLICY_STRICT);
      break;
  }
  return cookie;
}

// One answer of the cookie store, handed from its callback on the main loop
// to the caller waiting for it. Each callback gets a new shared_ptr to it.
struct CookieWait {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  std::optional<std::string> error;
  // For a read: the host-only cookies of this name and path on exactly this
  // host, copied from the store.
  std::string name, host, path;
  std::vector<SoupCookie*> found;

  ~CookieWait() {
    for (auto* c : found)
      if (c) soup_cookie_free(c);
  }
  void finish(std::optional<std::string> e) {
    {
      std::lock_guard lock(mutex);
      done = true;
      error = std::move(e);
    }
    cv.notify_all();
  }
  bool is_done() {
    std::lock_guard lock(mutex);
    return done;
  }
  bool is_host_only_copy(SoupCookie* c) const {
    const char* domain = soup_cookie_get_domain(c);
    return domain && g_ascii_strcasecmp(domain, host.c_str()) == 0 && name == soup_cookie_get_name(c) &&
           path == soup_cookie_get_path(c);
  }
};

using WaitData = std::shared_ptr<CookieWait>;

void finish_wait(gpointer data, bool ok, GError* error, const char* refusal) {
  auto* wait = static_cast<WaitData*>(data);
  try {
    std::optional<std::string> text;
    if (!ok) text = error && error->message ? error->message : refusal;
    (*wait)->finish(std::move(text));
  } catch (...) {
    (*wait)->finish(std::string(refusal));
  }
  if (error) g_error_free(error);
  delete wait;
}

void on_cookie_added(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  const bool added = webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
  finish_wait(data, added, error, "the cookie store refused the cookie");
}

void on_cookie_deleted(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  const bool deleted = webkit_cookie_manager_delete_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
  finish_wait(data, deleted, error, "the cookie store kept the cookie");
}

void on_cookies_read(GObject* source, GAsyncResult* result, gpointer data) {
  auto& wait = **static_cast<WaitData*>(data);
  GError* error = nullptr;
  GList* cookies = webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
  bool ok = !error;
  if (ok) {
    try {
      std::lock_guard lock(wait.mutex);
      for (GList* l = cookies; l; l = l->next) {
        auto* c = static_cast<SoupCookie*>(l->data);
        if (c && wait.is_host_only_copy(c)) wait.found.emplace_back() = soup_cookie_copy(c);
      }
    } catch (...) {
      ok = false;
    }
  }
  g_list_free_full(cookies, [](gpointer c) { soup_cookie_free(static_cast<SoupCookie*>(c)); });
  finish_wait(data, ok, error, "the cookie store could not be read");
}

gboolean wake(gpointer) { return G_SOURCE_CONTINUE; }

// The store answers through the main loop: on the main thread keep it
// turning, elsewhere wait for it.
Result<> wait_for(CookieWait& wait, ThreadGate& gate, const std::string& what) {
  const auto deadline = std::chrono::steady_clock::now() + kCookieTimeout;
  if (gate.on_main_thread()) {
    const guint ticker = g_timeout_add(50, &wake, nullptr);
    while (!wait.is_done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(ticker);
  } else {
    std::unique_lock lock(wait.mutex);
    while (!wait.done && std::chrono::steady_clock::now() < deadline && !gate.closed())
      wait.cv.wait_for(lock, 100ms);
  }
  std::lock_guard lock(wait.mutex);
  if (!wait.done && gate.closed()) return fail(std::string(kLoopEnded));
  if (!wait.done) return fail(what + " timed out");
  if (wait.error) return fail(*wait.error);
  return {};
}

}  // namespace

Result<> GtkBackend::set_cookie_on(const std::string& label, const Cookie& cookie) {
  if (auto ok = check_cookie(cookie); !ok) return ok;
  // Starts one call of the labelled webview's cookie store and waits for its answer.
  auto ask = [&](const WaitData& wait, const std::string& what, auto&& start) -> Result<> {
    auto started = call<void>([&]() -> Result<> {
      auto* v = webview_rec(label);
      if (!v) return fail("no webview labelled \"" + label + "\"");
      start(webkit_web_context_get_cookie_manager(webkit_web_view_get_context(v->view)), new WaitData(wait));
      return {};
    });
    if (!started) return started;
    return wait_for(*wait, *gate_, what);
  };

  auto set = std::make_shared<CookieWait>();
  if (auto ok = ask(set, "setting cookie " + cookie.name,
                    [&](WebKitCookieManager* manager, WaitData* data) {
                      SoupCookie* soup = make_soup_cookie(cookie);
                      webkit_cookie_manager_add_cookie(manager, soup, nullptr, &on_cookie_added, data);
                      soup_cookie_free(soup);
                    });
      !ok)
    return ok;

  // Earlier versions set it host-only. libsoup keys that copy apart and
  // would send both; as RFC 6265 has it, the cookie just set replaces it.
  const std::string host(domain_host(cookie.domain));
  if (is_ip_literal(host)) return {};
  auto old = std::make_shared<CookieWait>();
  old->name = cookie.name;
  old->host = host;
  old->path = cookie.path;
  if (auto ok = ask(old, "reading the cookies of " + host,
                    [&](WebKitCookieManager* manager, WaitData* data) {
                      webkit_cookie_manager_get_all_cookies(manager, nullptr, &on_cookies_read, data);
                    });
      !ok)
    return ok;
  for (SoupCookie* copy : old->found) {
    auto removed = std::make_shared<CookieWait>();
    if (auto ok = ask(removed, "removing the host-only copy of cookie " + cookie.name,
                      [&](WebKitCookieManager* manager, WaitData* data) {
                        webkit_cookie_manager_delete_cookie(manager, copy, nullptr, &on_cookie_deleted, data);
                      });
        !ok)
      return ok;
  }
  return {};
}

}  // namespace wsh::gtk
