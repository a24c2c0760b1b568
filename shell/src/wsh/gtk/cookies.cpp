// Setting a cookie on a webview's cookie store, waiting for the store.
#include <libsoup/soup.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>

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

Result<> check_cookie(const Cookie& c) {
  if (c.name.empty() || has_control(c.name) || c.name.find_first_of(" ;=,\t") != std::string::npos)
    return fail("invalid cookie name \"" + c.name + "\"");
  if (has_control(c.value) || c.value.find(';') != std::string::npos)
    return fail("invalid value for cookie " + c.name);
  if (c.domain.empty() || has_control(c.domain) || c.domain.find_first_of(" ;,/") != std::string::npos)
    return fail("invalid domain for cookie " + c.name);
  if (!c.path.starts_with('/') || has_control(c.path) || c.path.find(';') != std::string::npos)
    return fail("invalid path for cookie " + c.name);
  return {};
}

SoupCookie* make_soup_cookie(const Cookie& c) {
  int max_age = -1;  // a session cookie
  if (c.max_age_seconds) max_age = static_cast<int>(std::clamp<std::int64_t>(*c.max_age_seconds, 0, INT_MAX));
  // The domain goes in exactly as given: no dot is added.
  SoupCookie* cookie = soup_cookie_new(c.name.c_str(), c.value.c_str(), c.domain.c_str(), c.path.c_str(), max_age);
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

struct CookieWait {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  std::optional<std::string> error;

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
};

void on_cookie_added(GObject* source, GAsyncResult* result, gpointer data) {
  auto* wait = static_cast<std::shared_ptr<CookieWait>*>(data);
  GError* error = nullptr;
  const bool added = webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
  try {
    std::optional<std::string> text;
    if (!added) text = error && error->message ? error->message : "the cookie store refused the cookie";
    (*wait)->finish(std::move(text));
  } catch (...) {
    (*wait)->finish(std::string("the cookie store refused the cookie"));
  }
  if (error) g_error_free(error);
  delete wait;
}

gboolean wake(gpointer) { return G_SOURCE_CONTINUE; }

}  // namespace

Result<> GtkBackend::set_cookie_on(const std::string& label, const Cookie& cookie) {
  if (auto ok = check_cookie(cookie); !ok) return ok;
  auto wait = std::make_shared<CookieWait>();
  auto started = call<void>([&]() -> Result<> {
    auto* v = webview_rec(label);
    if (!v) return fail("no webview labelled \"" + label + "\"");
    WebKitCookieManager* manager = webkit_web_context_get_cookie_manager(webkit_web_view_get_context(v->view));
    SoupCookie* soup = make_soup_cookie(cookie);
    webkit_cookie_manager_add_cookie(manager, soup, nullptr, &on_cookie_added, new std::shared_ptr<CookieWait>(wait));
    soup_cookie_free(soup);
    return {};
  });
  if (!started) return started;

  // The store answers through the main loop: on the main thread keep it
  // turning, elsewhere wait for it.
  const auto deadline = std::chrono::steady_clock::now() + kCookieTimeout;
  if (gate_->on_main_thread()) {
    const guint ticker = g_timeout_add(50, &wake, nullptr);
    while (!wait->is_done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(ticker);
  } else {
    std::unique_lock lock(wait->mutex);
    while (!wait->done && std::chrono::steady_clock::now() < deadline && !gate_->closed())
      wait->cv.wait_for(lock, 100ms);
  }
  std::lock_guard lock(wait->mutex);
  if (!wait->done && gate_->closed()) return fail(std::string(kLoopEnded));
  if (!wait->done) return fail("setting cookie " + cookie.name + " timed out");
  if (wait->error) return fail(*wait->error);
  return {};
}

}  // namespace wsh::gtk
