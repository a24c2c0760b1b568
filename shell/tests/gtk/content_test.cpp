// An outside page in a content webview, served by a loopback server:
// cookies, user agent, and the four request handlers.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "support.hpp"
#include "wsh/gtk/platform.hpp"

namespace wsh::gtk {
namespace {

using namespace std::chrono_literals;
using test::HttpRequest;
using test::HttpResponse;
using test::page_eval;

HttpResponse site(const HttpRequest& r) {
  if (r.path == "/file")
    return HttpResponse{.content_type = "application/octet-stream",
                        .body = "downloaded bytes",
                        .headers = {{"Content-Disposition", "attachment; filename=\"../report.txt\""}}};
  return HttpResponse{.body = "<!doctype html><title>" + r.path + "</title><a id=a href=\"/next\">next</a>"};
}

class Content : public test::GtkTest {
 protected:
  void SetUp() override {
    test::GtkTest::SetUp();
    if (IsSkipped()) return;
    WindowSpec w;
    w.label = "main";
    w.width = 400;
    w.height = 300;
    ASSERT_TRUE(backend_->create_window(w));
  }
  // The content webview on url, with the given handlers and settings.
  WebKitWebView* content(const std::string& url, WebviewSpec desc = {}) {
    desc.label = "content";
    desc.url = WebviewUrl{WebviewUrl::Kind::External, url};
    auto added = backend_->add_child_webview("main", std::move(desc), {0, 0}, {400, 300});
    EXPECT_TRUE(added) << added.error();
    auto* view = backend_->native_webview("content");
    EXPECT_TRUE(view && test::wait_page(view, url));
    return view;
  }
  void go(const std::string& href) {
    auto parsed = url::parse(href);
    ASSERT_TRUE(parsed);
    ASSERT_TRUE(backend_->webview_navigate("content", *parsed));
  }
  test::LoopbackServer server_{&site};
};

Cookie cookie(std::string name, std::string value) {
  Cookie c;
  c.name = std::move(name);
  c.value = std::move(value);
  c.domain = "127.0.0.1";
  c.max_age_seconds = 3600;
  return c;
}

TEST_F(Content, CookiesSetOnTheStoreAreSentWithTheirAttributes) {
  auto* view = content(server_.url("/first"));
  Cookie plain = cookie("pelnor_client", "pelnor-desktop-app");
  Cookie secure = cookie("only_https", "1");
  secure.secure = true;
  Cookie hidden = cookie("http_only", "2");
  hidden.http_only = true;
  Cookie scoped = cookie("scoped", "3");
  scoped.path = "/sub";
  Cookie strict = cookie("strict", "4");
  strict.same_site = Cookie::SameSite::Strict;
  for (const auto& c : {plain, secure, hidden, scoped, strict}) {
    auto set = backend_->webview_set_cookie("content", c);
    ASSERT_TRUE(set) << c.name << ": " << set.error();
  }
  go(server_.url("/"));
  ASSERT_TRUE(test::wait_page(view, server_.url("/")));
  auto root = server_.find("/");
  ASSERT_TRUE(root);
  const std::string sent = root->headers["cookie"];
  EXPECT_NE(sent.find("pelnor_client=pelnor-desktop-app"), std::string::npos) << sent;
  EXPECT_NE(sent.find("http_only=2"), std::string::npos) << sent;
  EXPECT_NE(sent.find("strict=4"), std::string::npos) << sent;
  EXPECT_EQ(sent.find("only_https"), std::string::npos) << "a Secure cookie went over http: " << sent;
  EXPECT_EQ(sent.find("scoped"), std::string::npos) << sent;
  // HttpOnly keeps it from the page's scripts.
  auto visible = page_eval(view, "return document.cookie;");
  ASSERT_TRUE(visible);
  EXPECT_EQ(visible->get<std::string>().find("http_only"), std::string::npos) << *visible;

  go(server_.url("/sub/page"));
  ASSERT_TRUE(test::wait_page(view, server_.url("/sub/page")));
  EXPECT_NE(server_.find("/sub/page")->headers["cookie"].find("scoped=3"), std::string::npos);

  // The content webview's cookies live on disk, under the data directory.
  auto dir = backend_->app_data_dir();
  ASSERT_TRUE(dir);
  EXPECT_TRUE(test::pump_until([&] { return std::filesystem::exists(*dir / "webview" / "cookies.sqlite"); }));
}

TEST_F(Content, CookieFailuresAreReportedAsText) {
  content(server_.url("/"));
  auto missing = backend_->webview_set_cookie("nowhere", cookie("a", "1"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "no webview labelled \"nowhere\"");
  for (auto bad : {cookie("", "1"), cookie("a;b", "1"), cookie("a", "x;y"), cookie("a\n", "1")}) {
    auto set = backend_->webview_set_cookie("content", bad);
    EXPECT_FALSE(set) << "accepted cookie \"" << bad.name << "\"";
  }
  Cookie no_domain = cookie("a", "1");
  no_domain.domain.clear();
  EXPECT_FALSE(backend_->webview_set_cookie("content", no_domain));
}

TEST_F(Content, AGivenUserAgentReplacesTheEnginesOwn) {
  WebviewSpec desc;
  desc.user_agent = "PelnorDesktop/1.0";
  auto* view = content(server_.url("/ua"), std::move(desc));
  EXPECT_EQ(server_.find("/ua")->headers["user-agent"], "PelnorDesktop/1.0");
  EXPECT_EQ(*page_eval(view, "return navigator.userAgent;"), "PelnorDesktop/1.0");
  // Webviews without one keep the engine's default.
  ASSERT_TRUE(backend_->add_child_webview("main", WebviewSpec{.label = "app", .url = WebviewUrl::app("index.html")},
                                          {0, 0}, {10, 10}));
  auto* app_view = backend_->native_webview("app");
  ASSERT_TRUE(test::wait_page(app_view, "pelnor-app://"));
  EXPECT_NE(page_eval(app_view, "return navigator.userAgent;")->get<std::string>().find("AppleWebKit"),
            std::string::npos);
}

TEST_F(Content, TheNavigationHandlerDecidesAndPageLoadsAreReported) {
  std::vector<std::string> asked;
  std::vector<std::string> loads;
  WebviewSpec desc;
  desc.on_navigation = [&](const url::Url& u) {
    asked.push_back(std::string(u.pathname()));
    return u.pathname() != "/blocked";
  };
  desc.on_page_load = [&](const Webview& w, const url::Url& u, PageLoadPhase phase) {
    loads.push_back(w.label() + (phase == PageLoadPhase::Started ? " started " : " finished ") +
                    std::string(u.pathname()));
  };
  auto* view = content(server_.url("/start"), std::move(desc));
  ASSERT_TRUE(test::pump_until([&] { return loads.size() >= 2; }));
  EXPECT_EQ(loads, (std::vector<std::string>{"content started /start", "content finished /start"}));

  // Refused: the request never leaves, the page stays.
  ASSERT_TRUE(page_eval(view, "location.href = '/blocked'; return 1;"));
  ASSERT_TRUE(test::pump_until([&] { return std::find(asked.begin(), asked.end(), "/blocked") != asked.end(); }));
  test::pump_for(500ms);
  EXPECT_FALSE(server_.find("/blocked"));
  EXPECT_EQ(webkit_web_view_get_uri(view), server_.url("/start"));

  // Allowed: a link the person follows.
  ASSERT_TRUE(page_eval(view, "document.getElementById('a').click(); return 1;"));
  ASSERT_TRUE(test::wait_page(view, server_.url("/next")));
  EXPECT_TRUE(server_.find("/next"));
  EXPECT_EQ(loads.back(), "content finished /next");
}

TEST_F(Content, NewWindowsOpenOnlyWhenAllowedAndShareTheContentSession) {
  std::vector<std::string> asked;
  WebviewSpec desc;
  desc.user_agent = "PelnorDesktop/1.0";
  desc.on_new_window = [&](const url::Url& u, const NewWindowFeatures&) {
    asked.push_back(std::string(u.pathname()));
    return u.pathname() == "/popup" ? NewWindowResponse::Allow : NewWindowResponse::Deny;
  };
  auto* view = content(server_.url("/opener"), std::move(desc));
  ASSERT_TRUE(backend_->webview_set_cookie("content", cookie("session", "s1")));

  ASSERT_TRUE(page_eval(view, "window.open('/denied'); return 1;"));
  ASSERT_TRUE(test::pump_until([&] { return asked.size() == 1; }));
  test::pump_for(300ms);
  EXPECT_FALSE(backend_->window_exists("content-window-1"));
  EXPECT_FALSE(server_.find("/denied"));

  ASSERT_TRUE(page_eval(view, "window.open('/popup'); return 1;"));
  ASSERT_TRUE(test::pump_until([&] { return backend_->webview_exists("content-window-1"); }));
  auto* popup = backend_->native_webview("content-window-1");
  ASSERT_TRUE(test::wait_page(popup, server_.url("/popup")));
  EXPECT_EQ(backend_->webview_window("content-window-1"), "content-window-1");
  auto request = server_.find("/popup");
  ASSERT_TRUE(request);
  // Same session: the content webview's cookie; same policy: its user agent.
  EXPECT_NE(request->headers["cookie"].find("session=s1"), std::string::npos);
  EXPECT_EQ(request->headers["user-agent"], "PelnorDesktop/1.0");
  // Opened by an outside page, so no native handler either.
  EXPECT_EQ(*page_eval(popup, "return typeof (window.webkit && window.webkit.messageHandlers.wsh);"), "undefined");
  EXPECT_TRUE(test::pump_until([&] {
    auto* w = backend_->native_window("content-window-1");
    return w && gtk_widget_get_mapped(GTK_WIDGET(w));
  }));
  // The page may close the window it opened.
  ASSERT_TRUE(page_eval(popup, "window.close(); return 1;"));
  EXPECT_TRUE(test::pump_until([&] { return !backend_->window_exists("content-window-1"); }));
  EXPECT_TRUE(backend_->window_exists("main"));
}

TEST_F(Content, DownloadsGoWhereTheHandlerSaysOrNowhere) {
  std::vector<DownloadRequested> requested;
  std::vector<DownloadFinished> finished;
  bool accept = true;
  const auto target = home_ / "chosen.txt";
  WebviewSpec desc;
  desc.on_download = [&](const Webview& w, DownloadRequested* req, const DownloadFinished* fin) {
    EXPECT_EQ(w.label(), "content");
    if (req) {
      requested.push_back(*req);
      req->destination = target;
      return accept;
    }
    finished.push_back(*fin);
    return true;
  };
  auto* view = content(server_.url("/page"), std::move(desc));

  ASSERT_TRUE(page_eval(view, "location.href = '/file'; return 1;"));
  ASSERT_TRUE(test::pump_until([&] { return !finished.empty(); }, 15s));
  ASSERT_EQ(requested.size(), 1u);
  EXPECT_EQ(requested[0].url, server_.url("/file"));
  // The server's name, without its way out of the folder.
  EXPECT_EQ(requested[0].destination, downloads_dir() / "report.txt");
  EXPECT_TRUE(finished[0].success);
  EXPECT_EQ(finished[0].path, target);
  EXPECT_EQ(finished[0].url, server_.url("/file"));
  std::ifstream in(target);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "downloaded bytes");

  // Refused: nothing saved, nothing finished, the page stays.
  std::filesystem::remove(target);
  accept = false;
  ASSERT_TRUE(page_eval(view, "location.href = '/file'; return 1;"));
  ASSERT_TRUE(test::pump_until([&] { return requested.size() == 2; }, 15s));
  test::pump_for(500ms);
  EXPECT_EQ(finished.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_EQ(webkit_web_view_get_uri(view), server_.url("/page"));
}

}  // namespace
}  // namespace wsh::gtk
