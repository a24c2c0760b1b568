// An outside page in a content webview, served by a loopback server:
// cookies, user agent, and the four request handlers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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
  // The page's own script, with no click of the user's: it leaves, and it
  // opens a window from a timer.
  if (r.path == "/by-itself")
    return HttpResponse{.body = "<!doctype html><title>by itself</title><a id=a href=\"/next\">next</a><script>"
                                "setTimeout(() => { window.open('/timer-popup'); location.href = '/by-script'; }, 50);"
                                "</script>"};
  if (r.path == "/file")
    return HttpResponse{.content_type = "application/octet-stream",
                        .body = "downloaded bytes",
                        .headers = {{"Content-Disposition", "attachment; filename=\"../report.txt\""}}};
  if (r.path == "/frames")
    return HttpResponse{.body = "<!doctype html><title>frames</title><iframe src=\"/inner\"></iframe>"
                                "<iframe name=named src=\"/inner-named\"></iframe><a id=a href=\"/next\">next</a>"};
  if (r.path == "/moved") return HttpResponse{.status = 302, .headers = {{"Location", "/next"}}};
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

// A loopback port nothing listens on: connections to it are refused.
std::uint16_t closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  std::uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

// The folder a save dialog shows when it opens; it is then cancelled.
std::string shown_folder() {
  struct Probe {
    std::string folder;
    int ticks = 0;
    bool done = false;
  } probe;
  const guint source = g_timeout_add(
      50,
      +[](gpointer data) -> gboolean {
        auto* p = static_cast<Probe*>(data);
        GList* windows = gtk_window_list_toplevels();
        for (GList* l = windows; l; l = l->next) {
          if (!GTK_IS_FILE_CHOOSER_DIALOG(l->data) || !gtk_widget_get_visible(GTK_WIDGET(l->data))) continue;
          // The folder is known once the dialog has loaded it.
          char* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(l->data));
          if (folder) p->folder = folder;
          g_free(folder);
          if (folder || p->ticks > 200) gtk_dialog_response(GTK_DIALOG(l->data), GTK_RESPONSE_CANCEL);
        }
        g_list_free(windows);
        p->done = ++p->ticks >= 600;
        return p->done ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
      },
      &probe);
  EXPECT_FALSE(run_save_dialog("Сохранить файл", "report.txt", nullptr));
  if (!probe.done) g_source_remove(source);
  return probe.folder;
}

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

// A page's "Domain=<IP address>" makes a host-only cookie; the store's cookie
// for that address is the same one, so each set replaces the other.
TEST_F(Content, AnAddressCookieIsTheOneAPageSetsForTheAddress) {
  auto* view = content(server_.url("/first"));
  ASSERT_TRUE(backend_->webview_set_cookie("content", cookie("pelnor_app_version", "1.0.3")));
  ASSERT_TRUE(page_eval(view, "document.cookie = 'pelnor_app_version=1.0.4; Domain=127.0.0.1; Path=/'; return 1;"));
  go(server_.url("/after-page"));
  ASSERT_TRUE(test::wait_page(view, server_.url("/after-page")));
  EXPECT_EQ(server_.find("/after-page")->headers["cookie"], "pelnor_app_version=1.0.4");

  ASSERT_TRUE(backend_->webview_set_cookie("content", cookie("pelnor_app_version", "1.0.5")));
  go(server_.url("/after-store"));
  ASSERT_TRUE(test::wait_page(view, server_.url("/after-store")));
  EXPECT_EQ(server_.find("/after-store")->headers["cookie"], "pelnor_app_version=1.0.5");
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
  desc.on_navigation = [&](const url::Url& u, const NavigationCause&) {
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

// A load the page starts is reported with the address being loaded, not
// with the page being left (the engine's own address until the commit).
TEST_F(Content, ALoadStartsAtTheAddressBeingLoaded) {
  std::vector<std::string> loads;
  WebviewSpec desc;
  desc.on_navigation = [](const url::Url&, const NavigationCause&) { return true; };
  desc.on_page_load = [&](const Webview&, const url::Url& u, PageLoadPhase phase) {
    loads.push_back((phase == PageLoadPhase::Started ? "started " : "finished ") + std::string(u.pathname()));
  };
  auto* view = content(server_.url("/start"), std::move(desc));
  ASSERT_TRUE(test::pump_until([&] { return loads.size() >= 2; }));
  const struct {
    const char* script;
    std::vector<std::string> loads;
  } steps[] = {
      // Its frames are decided on too, but start no load and don't stand in for the next page.
      {"location.href = '/frames';", {"started /frames", "finished /frames"}},
      {"document.getElementById('a').click();", {"started /next", "finished /next"}},
      // A redirect starts nothing new: the address asked for, then the one reached.
      {"location.href = '/moved';", {"started /moved", "finished /next"}},
  };
  for (const auto& step : steps) {
    loads.clear();
    ASSERT_TRUE(page_eval(view, std::string(step.script) + " return 1;")) << step.script;
    ASSERT_TRUE(test::pump_until([&] { return loads.size() >= 2; })) << step.script;
    test::pump_for(300ms);
    EXPECT_EQ(loads, step.loads) << step.script;
  }
}

TEST_F(Content, HandlersAreToldWhetherTheUserStartedANavigation) {
  std::vector<std::string> navigations, new_windows;
  WebviewSpec desc;
  desc.on_navigation = [&](const url::Url& u, const NavigationCause& cause) {
    navigations.push_back(std::string(u.pathname()) + (cause.user_gesture ? " user" : " page"));
    return u.pathname() != "/by-script" && u.pathname() != "/next";
  };
  desc.on_new_window = [&](const url::Url& u, const NewWindowFeatures&, const NavigationCause& cause) {
    new_windows.push_back(std::string(u.pathname()) + (cause.user_gesture ? " user" : " page"));
    return NewWindowResponse::Deny;
  };
  auto* view = content(server_.url("/by-itself"), std::move(desc));
  ASSERT_TRUE(test::pump_until([&] { return navigations.size() >= 2; }));
  EXPECT_EQ(navigations, (std::vector<std::string>{"/by-itself page", "/by-script page"}));
  // A window from a timer is the engine's to block, before any handler.
  EXPECT_TRUE(new_windows.empty()) << new_windows[0];

  // What the user does (the engine counts a script we evaluate as the user's).
  ASSERT_TRUE(page_eval(view, "document.getElementById('a').click(); window.open('/asked'); return 1;"));
  ASSERT_TRUE(test::pump_until([&] { return navigations.size() >= 3 && !new_windows.empty(); }));
  EXPECT_EQ(navigations.back(), "/next user");
  EXPECT_EQ(new_windows, (std::vector<std::string>{"/asked user"}));
}

// A failed load did not finish: the handler hears it started, and no more.
TEST_F(Content, AFailedLoadIsNoFinishedOne) {
  std::vector<std::string> loads;
  WebviewSpec desc;
  desc.on_page_load = [&](const Webview&, const url::Url& u, PageLoadPhase phase) {
    loads.push_back((phase == PageLoadPhase::Started ? "started " : "finished ") + u.href());
  };
  auto* view = content(server_.url("/start"), std::move(desc));
  ASSERT_TRUE(test::pump_until([&] { return loads.size() >= 2; }));
  const std::string refused = "http://127.0.0.1:" + std::to_string(closed_port()) + "/";
  loads.clear();
  go(refused);
  // Over once the engine is done with it (and with any error page of its own).
  ASSERT_TRUE(test::pump_until([&] { return !loads.empty() && !webkit_web_view_is_loading(view); }, 15s));
  test::pump_for(1s);
  EXPECT_EQ(loads, (std::vector<std::string>{"started " + refused}));

  // The next load that succeeds finishes as ever.
  loads.clear();
  go(server_.url("/again"));
  ASSERT_TRUE(test::pump_until([&] { return loads.size() >= 2; }));
  EXPECT_EQ(loads, (std::vector<std::string>{"started " + server_.url("/again"), "finished " + server_.url("/again")}));
}

TEST_F(Content, NewWindowsOpenOnlyWhenAllowedAndShareTheContentSession) {
  std::vector<std::string> asked;
  std::vector<std::string> loads;
  WebviewSpec desc;
  desc.user_agent = "PelnorDesktop/1.0";
  desc.on_new_window = [&](const url::Url& u, const NewWindowFeatures&, const NavigationCause&) {
    asked.push_back(std::string(u.pathname()));
    return u.pathname() == "/popup" ? NewWindowResponse::Allow : NewWindowResponse::Deny;
  };
  desc.on_page_load = [&](const Webview& w, const url::Url& u, PageLoadPhase) {
    loads.push_back(w.label() + " " + std::string(u.pathname()));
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
  // Its loads are its own: the opener's page-load handler hears none of them.
  for (const auto& l : loads) EXPECT_EQ(l.rfind("content /", 0), 0u) << l;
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

// Never in the process's working directory: in the user's download
// directory, or at home without one.
TEST_F(Content, TheSaveDialogOpensInTheDownloadDirectory) {
  const auto downloads = home_ / "Загрузки";
  std::filesystem::create_directories(downloads);
  std::filesystem::create_directories(home_ / "config");
  std::ofstream(home_ / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"" << downloads.string() << "\"\n";
  ::setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
  g_reload_user_special_dirs_cache();
  EXPECT_EQ(shown_folder(), downloads.string());
  EXPECT_EQ(downloads_dir(), downloads);

  std::filesystem::remove(downloads);
  EXPECT_EQ(shown_folder(), g_get_home_dir());
  EXPECT_EQ(downloads_dir(), g_get_home_dir());
}

}  // namespace
}  // namespace wsh::gtk
