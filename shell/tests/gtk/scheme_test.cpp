// The embedded-asset scheme as a real webview loads it.
#include <gtest/gtest.h>

#include "support.hpp"

namespace wsh::gtk {
namespace {

using namespace std::chrono_literals;
using test::page_eval;

class AppScheme : public test::GtkTest {
 protected:
  AppScheme() { defer_build_ = true; }
  void SetUp() override {
    test::GtkTest::SetUp();
    if (IsSkipped()) return;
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
  EXPECT_STREQ(webkit_web_view_get_uri(view_), "pelnor-app://localhost/");
  // The page's own text arrives unchanged (UTF-8 as stored).
  auto text = page_eval(view_, "return document.getElementById('t').textContent + '|' + document.title;");
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "Привет|Лаунчер");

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
  auto head_of = [](std::string_view s) {
    nlohmann::json a = nlohmann::json::array();
    for (std::size_t i = 0; i < std::min<std::size_t>(12, s.size()); ++i) a.push_back(static_cast<std::uint8_t>(s[i]));
    return a;
  };
  const std::string index = "<!doctype html><meta charset=utf-8>";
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
  auto secure = page_eval(view_, "return window.isSecureContext && location.origin;");
  ASSERT_TRUE(secure) << secure.error();
  EXPECT_EQ(*secure, "pelnor-app://localhost");
}

}  // namespace
}  // namespace wsh::gtk
