// The embedded-asset scheme as a real webview loads it.
#include <gtest/gtest.h>

#include "support.hpp"

namespace wsh::gtk {
namespace {

using namespace std::chrono_literals;
using test::page_eval;

// Builds the backend only after the assets below are set, then opens window w on the app scheme's
// index page.
class AppScheme : public test::GtkTest {
 protected:
  // With the build deferred, the base SetUp leaves build() to this fixture, which must run after
  // context_.assets is filled.
  AppScheme() { defer_build_ = true; }
  void SetUp() override {
    test::GtkTest::SetUp();
    // When the base SetUp skipped the test, nothing here may run.
    if (IsSkipped()) return;
    // The PNG and icon bytes are built with explicit lengths so their zero bytes stay in the
    // asset, and the index holds UTF-8 Cyrillic to check that text arrives unchanged.
    context_.assets = test::make_asset_table({
        {"/index.html", "<!doctype html><meta charset=utf-8><title>Лаунчер</title><p id=t>Привет</p>"},
        {"/network-overlay.html", "<!doctype html><title>overlay</title>"},
        {"/data/.routes.json", "{\"routes\":[1,2]}"},
        {"/mod.js", "export const answer = 42;"},
        {"/img.png", std::string("\x89PNG\r\n\x1a\n\x00\x01\x02\xff", 12)},
        {"/anim.gif", "GIF89a\x01\x00"},
        {"/favicon.ico", std::string("\x00\x00\x01\x00\x01\x00", 6)},
    });
    build();
    WindowSpec w;
    w.label = "w";
    w.url = WebviewUrl::app("index.html");
    ASSERT_TRUE(backend_->create_window(w));
    view_ = backend_->native_webview("w");
    ASSERT_TRUE(test::wait_page(view_, "pelnor-app://localhost/"));
  }
  WebKitWebView* view_ = nullptr;
};

TEST_F(AppScheme, ServesPagesAtTheirPathsWithTheirBytesAndTypes) {
  // The index asset is served at the scheme's root.
  EXPECT_STREQ(webkit_web_view_get_uri(view_), "pelnor-app://localhost/");
  // The page's own text arrives unchanged (UTF-8 as stored).
  auto text = page_eval(view_, "return document.getElementById('t').textContent + '|' + document.title;");
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "Привет|Лаунчер");

  // Fetches each path from inside the page; the empty entry stands for the root written without a
  // slash. For each it records status, content type, CSP header and the first 12 bytes.
  auto fetched = page_eval(view_, R"(
    const out = {};
    for (const p of ['/', '', '/network-overlay', '/network-overlay/', '/%69ndex.html', '/nothing/here.png',
                     '/favicon.ico', '/img.png', '/anim.gif', '/data/.routes.json', '/mod.js']) {
      const r = await fetch(p === '' ? 'pelnor-app://localhost' : p);
      const bytes = new Uint8Array(await r.arrayBuffer());
      out[p] = { status: r.status, type: r.headers.get('content-type'),
                 csp: r.headers.get('content-security-policy'),
                 head: Array.from(bytes.slice(0, 12)) };
    }
    return out;)");
  ASSERT_TRUE(fetched) << fetched.error();
  // head_of gives the expected head in the page's form: up to 12 byte values as unsigned numbers,
  // the same as Uint8Array.slice(0, 12).
  auto head_of = [](std::string_view s) {
    nlohmann::json a = nlohmann::json::array();
    for (std::size_t i = 0; i < std::min<std::size_t>(12, s.size()); ++i) a.push_back(static_cast<std::uint8_t>(s[i]));
    return a;
  };
  // Only 12 bytes are compared, so this prefix stands for the whole index page.
  const std::string index = "<!doctype html><meta charset=utf-8>";
  // These cases say that a path with no asset falls back to the index page, a directory-like path
  // finds its .html file with or without a trailing slash, and a percent-encoded path is decoded
  // before lookup.
  const struct {
    const char* path;
    std::string type;
    std::string head;
  } cases[] = {
      {"/", "text/html", index},
      {"", "text/html", index},
      {"/network-overlay", "text/html", "<!doctype html><title>overlay</title>"},
      {"/network-overlay/", "text/html", "<!doctype html><title>overlay</title>"},
      {"/%69ndex.html", "text/html", index},
      {"/nothing/here.png", "text/html", index},
      {"/favicon.ico", "image/x-icon", std::string("\x00\x00\x01\x00\x01\x00", 6)},
      {"/img.png", "image/png", std::string("\x89PNG\r\n\x1a\n\x00\x01\x02\xff", 12)},
      {"/anim.gif", "image/gif", "GIF89a\x01\x00"},
      {"/data/.routes.json", "application/json", "{\"routes\":[1,2]}"},
      {"/mod.js", "text/javascript", "export const answer = 42;"},
  };
  // Every path answers 200, with no content-security-policy header at all.
  for (const auto& c : cases) {
    const auto& r = (*fetched)[c.path];
    EXPECT_EQ(r["status"], 200) << c.path;
    EXPECT_EQ(r["type"], c.type) << c.path;
    EXPECT_TRUE(r["csp"].is_null()) << c.path << ": " << r["csp"];
    EXPECT_EQ(r["head"], head_of(c.head)) << c.path;
  }
}

TEST_F(AppScheme, ModuleScriptsOfTheSchemeRun) {
  auto answer = page_eval(view_, "const m = await import('/mod.js'); return m.answer;");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, 42);
  // The expression yields the origin only in a secure context and false otherwise, so one
  // comparison checks both.
  auto secure = page_eval(view_, "return window.isSecureContext && location.origin;");
  ASSERT_TRUE(secure) << secure.error();
  EXPECT_EQ(*secure, "pelnor-app://localhost");
}

// An outside page tries each way of reaching the scheme: an image, a
// script, a fetch and an iframe, then its own main frame.
constexpr const char* kReachTheScheme = R"(
  const base = 'pelnor-app://localhost';
  const settle = (setup) => new Promise((resolve) => { setTimeout(() => resolve('no answer'), 3000); setup(resolve); });
  const out = {};
  out.image = await settle((r) => {
    const i = new Image(); i.onload = () => r('loaded'); i.onerror = () => r('error'); i.src = base + '/img.png'; });
  out.script = await settle((r) => {
    const s = document.createElement('script'); s.onload = () => r('loaded'); s.onerror = () => r('error');
    s.src = base + '/leak.js'; document.head.appendChild(s); });
  try {
    // Opaque if answered at all: no CORS check stands in for the refusal.
    const res = await fetch(base + '/index.html', { mode: 'no-cors' });
    out.fetch = 'answered, type ' + res.type;
  } catch (e) { out.fetch = 'error'; }
  out.iframe = await settle((r) => {
    window.addEventListener('message', (e) => r('message: ' + e.data));
    const f = document.createElement('iframe'); f.src = base + '/frame.html'; document.body.appendChild(f); });
  out.leaked = window.__leaked === true;
  return out;)";

// g_base64_decode allocates, so the bytes are copied into the string and the buffer freed.
std::string one_pixel_png() {
  gsize size = 0;
  guchar* bytes = g_base64_decode(
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==", &size);
  std::string png(reinterpret_cast<const char*>(bytes), size);
  g_free(bytes);
  return png;
}

// What an outside page, wherever it lives, gets of the embedded-asset
// scheme: nothing.
class SchemeFromOutside : public test::GtkTest {
 protected:
  // Deferred for the same reason as AppScheme: the assets must exist before build().
  SchemeFromOutside() { defer_build_ = true; }
  void SetUp() override {
    test::GtkTest::SetUp();
    if (IsSkipped()) return;
    // leak.js and frame.html leave a trace only if they run in a page: a window flag and a message
    // to the parent.
    context_.assets = test::make_asset_table({
        {"/index.html", "<!doctype html><title>Лаунчер</title><p id=t>app page</p>"},
        {"/img.png", one_pixel_png()},
        {"/leak.js", "window.__leaked = true;"},
        {"/frame.html", "<!doctype html><script>parent.postMessage('app page in a frame', '*');</script>"},
    });
    build();
    WindowSpec w;
    w.label = "main";
    ASSERT_TRUE(backend_->create_window(w));
  }
  // Each probe of the script settles after at most 3 s with "no answer", within the 20 s budget.
  // The iframe only must not deliver the app page's message, so a timeout passes.
  void expect_nothing_reached(WebKitWebView* view, const std::string& where) {
    auto got = page_eval(view, kReachTheScheme, 20s);
    ASSERT_TRUE(got) << where << ": " << got.error();
    EXPECT_EQ((*got)["image"], "error") << where;
    EXPECT_EQ((*got)["script"], "error") << where;
    EXPECT_EQ((*got)["fetch"], "error") << where;
    EXPECT_NE((*got)["iframe"], "message: app page in a frame") << where;
    EXPECT_EQ((*got)["leaked"], false) << where;

    // Sent there itself, the page does not become the app page.
    ASSERT_TRUE(page_eval(view, "location.href = 'pelnor-app://localhost/'; return 1;")) << where;
    // The pause gives the navigation time to happen or be refused before the page is asked what it
    // shows.
    test::pump_for(1500ms);
    // After the navigation the page may not answer at all; only an answer is checked.
    auto shown = page_eval(view, "return document.getElementById('t') ? 'app page' : document.title;", 5s);
    if (shown) {
      EXPECT_NE(*shown, "app page") << where;
    }
  }
  // Built with the fixture, so each test gets its own loopback server that returns the same
  // outside page for any path.
  test::LoopbackServer server_{[](const test::HttpRequest&) {
    return test::HttpResponse{.body = "<!doctype html><title>outside</title><p>outside</p>"};
  }};
};

TEST_F(SchemeFromOutside, AnOutsidePageReachesNothingOfItInTheContentWebviewOrBesideAppPages) {
  // An app page in the window: the scheme is there to be had.
  WebviewSpec app;
  app.label = "overlay";
  app.url = WebviewUrl::app("index.html");
  // Allowing new windows lets window.open from the overlay create a webview below.
  app.on_new_window = [](const url::Url&, const NewWindowFeatures&, const NavigationCause&) {
    return NewWindowResponse::Allow;
  };
  ASSERT_TRUE(backend_->add_child_webview("main", std::move(app), {0, 0}, {200, 200}));
  auto* overlay = backend_->native_webview("overlay");
  ASSERT_TRUE(test::wait_page(overlay, "pelnor-app://localhost/"));

  // The content webview, in the web context of outside pages.
  WebviewSpec content;
  content.label = "content";
  content.url = WebviewUrl{WebviewUrl::Kind::External, server_.url("/content")};
  ASSERT_TRUE(backend_->add_child_webview("main", std::move(content), {0, 0}, {200, 200}));
  auto* view = backend_->native_webview("content");
  // The content webview must show the outside page before the probes run in it.
  ASSERT_TRUE(test::wait_page(view, server_.url("/content")));
  expect_nothing_reached(view, "content webview");

  // An outside page in a window that an app page opened: same web context
  // and process as the app pages, where the scheme is registered.
  ASSERT_TRUE(page_eval(overlay, "window.open('" + server_.url("/opened") + "'); return 1;"));
  // The opened webview gets a label derived from its opener, and the test waits for the first one.
  ASSERT_TRUE(test::pump_until([&] { return backend_->webview_exists("overlay-window-1"); }));
  auto* opened = backend_->native_webview("overlay-window-1");
  ASSERT_TRUE(test::wait_page(opened, server_.url("/opened")));
  // Same web context as the app page, so the scheme is registered there and only the backend's
  // refusal can keep it out.
  EXPECT_EQ(webkit_web_view_get_context(opened), webkit_web_view_get_context(overlay));
  expect_nothing_reached(opened, "window opened by an app page");

  // The same probes from the app page itself reach everything.
  auto own = page_eval(overlay, kReachTheScheme, 20s);
  ASSERT_TRUE(own) << own.error();
  // From the app page everything loads; a same-origin fetch gives a basic, not opaque, response.
  EXPECT_EQ(*own, (nlohmann::json{{"image", "loaded"},
                                  {"script", "loaded"},
                                  {"fetch", "answered, type basic"},
                                  {"iframe", "message: app page in a frame"},
                                  {"leaked", true}}));
}

}  // namespace
}  // namespace wsh::gtk
