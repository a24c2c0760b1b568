// The application's access table on the real command bridge: which page in
// which webview reaches which plug-in command, and that app webviews keep
// their app pages whatever asks them to leave.
#include <gtest/gtest.h>

#include <mutex>

#include "context/shell_context.hpp"
#include "support.hpp"

namespace wsh::gtk {
namespace {

using namespace std::chrono_literals;
using test::page_eval;

struct Ran {
  std::string command;  // "<plugin>|<name>"
  std::string webview;
  std::vector<CommandGrant> grants;
};

class Access : public test::GtkTest {
 protected:
  // Delays the build so that SetUp can fill context_, plugins_ and commands_ first and then call
  // build() itself.
  Access() { defer_build_ = true; }
  void SetUp() override {
    test::GtkTest::SetUp();
    if (IsSkipped()) return;
    // The access table is derived from the application's own permission catalogue, so these tests
    // check the grants that ship.
    auto catalogue = pelnor::ctx::permission_catalogue();
    ASSERT_TRUE(catalogue) << catalogue.error();
    auto table = pelnor::ctx::command_access_table(*catalogue);
    ASSERT_TRUE(table) << table.error();
    context_.access = *table;
    context_.assets = test::make_asset_table({{"/index.html", "<!doctype html><title>app</title>"}});
    // Stand-ins of the plug-ins the pages could reach: each records what ran.
    for (const char* id : {"updater", "process", "window", "webview", "autostart"}) {
      plugins_.push_back(Plugin{.id = id,
                                .setup = [](const AppHandle&) -> Result<> { return {}; },
                                .invoke =
                                    [this, id = std::string(id)](const std::string& name, InvokeCall& call) {
                                      // Invoke callbacks and ran() both touch ran_, so every
                                      // access goes through mutex_.
                                      std::lock_guard lock(mutex_);
                                      ran_.push_back({id + "|" + name, call.webview().label(), call.grants()});
                                      call.resolve("ran");
                                    },
                                .on_run_event = {}});
    }
    // Records and resolves commands that are not routed to a plug-in, such as navigate_home, so
    // that anything which gets through shows up in ran_.
    commands_ = [this](InvokeCall& call) {
      std::lock_guard lock(mutex_);
      ran_.push_back({call.command(), call.webview().label(), {}});
      call.resolve("ran");
      return true;
    };
    build();
  }

  // Returns a copy taken under the lock, so a test can compare the sizes before and after its
  // calls.
  std::vector<Ran> ran() {
    std::lock_guard lock(mutex_);
    return ran_;
  }

  WebKitWebView* add(const std::string& window, const std::string& label, WebviewUrl url) {
    // The window is created only once, so several webviews added to "main" share it.
    if (!backend_->window_exists(window)) {
      WindowSpec w;
      w.label = window;
      w.width = 400;
      w.height = 300;
      EXPECT_TRUE(backend_->create_window(w));
    }
    WebviewSpec desc;
    desc.label = label;
    desc.url = std::move(url);
    auto added = backend_->add_child_webview(window, std::move(desc), {0, 0}, {200, 150});
    EXPECT_TRUE(added) << added.error();
    auto* view = backend_->native_webview(label);
    // Waits for the page to finish loading before any script is run in it.
    EXPECT_TRUE(view && test::wait_page(view, ""));
    return view;
  }

  // Calls each command from view's page; the outcome of each, in order.
  nlohmann::json call_all(WebKitWebView* view, const std::vector<std::string>& commands) {
    // Turns each rejection into {err: e} so that one refused command does not stop the loop; the
    // results keep the order of the commands.
    auto result = page_eval(view, "const out = [];"
                                  "for (const c of " + nlohmann::json(commands).dump() + ") {"
                                  "  out.push(await window.__WSH_INTERNALS__.invoke(c, {}).then("
                                  "      (v) => ({ ok: v }), (e) => ({ err: e })));"
                                  "}"
                                  "return out;");
    EXPECT_TRUE(result) << result.error();
    // On failure this returns null JSON, whose size is 0, so the callers' size checks fail instead
    // of indexing into nothing.
    return result ? *result : nlohmann::json();
  }

  std::mutex mutex_;
  std::vector<Ran> ran_;
};

TEST_F(Access, OverlaysCapsuleAndSplashRunWhatThePagesCall) {
  struct Case {
    std::string window, webview;
    std::vector<std::string> commands;
  } cases[] = {
      {"main", "update-overlay", {"plugin:updater|download_and_install", "plugin:process|restart"}},
      {"main", "sidebar-toggle", {"plugin:updater|check"}},
      {"splash", "splash", {"plugin:updater|check"}},
      // A webview no pattern names, in window "main": through the window pattern.
      {"main", "unnamed", {"plugin:updater|check"}},
  };
  const auto& table = context_.access;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.webview);
    // The splash loads index.html; every other webview loads the app page named after it.
    auto* view = add(c.window, c.webview, WebviewUrl::app(c.webview == "splash" ? "index.html" : c.webview));
    // Only the records added by this case are checked, starting at index before, because earlier
    // cases already filled ran_.
    const auto before = ran().size();
    const auto out = call_all(view, c.commands);
    ASSERT_EQ(out.size(), c.commands.size());
    for (const auto& o : out) EXPECT_EQ(o, (nlohmann::json{{"ok", "ran"}}));
    const auto now = ran();
    ASSERT_EQ(now.size(), before + c.commands.size());
    for (std::size_t i = 0; i < c.commands.size(); ++i) {
      const auto& r = now[before + i];
      EXPECT_EQ("plugin:" + r.command, c.commands[i]);
      EXPECT_EQ(r.webview, c.webview);
      EXPECT_EQ(r.grants, table.allowed.at(c.commands[i]));  // the matching grants, in stored order
    }
  }
}

TEST_F(Access, WhatNoPageIsGrantedIsRefusedEverywhereAndRunsNothing) {
  const std::vector<std::string> refused = {"plugin:process|exit", "plugin:window|set_title",
                                            "plugin:webview|create_webview", "plugin:autostart|enable",
                                            "plugin:autostart|disable", "plugin:autostart|is_enabled",
                                            "plugin:updater", "plugin:nothing|at_all"};
  // The list includes "plugin:updater" with no command name and a plug-in that does not exist;
  // each must fail with an error that names it.
  for (auto [window, webview] : {std::pair<std::string, std::string>{"main", "update-overlay"},
                                 {"main", "sidebar-toggle"}, {"main", "network-overlay"}, {"splash", "splash"}}) {
    SCOPED_TRACE(webview);
    auto* view = add(window, webview, WebviewUrl::app(webview));
    const auto out = call_all(view, refused);
    ASSERT_EQ(out.size(), refused.size());
    for (std::size_t i = 0; i < refused.size(); ++i)
      EXPECT_EQ(out[i], (nlohmann::json{{"err", "command " + refused[i] + " is not allowed for this page"}}));
  }
  EXPECT_TRUE(ran().empty());
}

TEST_F(Access, AServicePageInContentReachesNoCommand) {
  test::LoopbackServer server([](const test::HttpRequest&) {
    return test::HttpResponse{.body = "<!doctype html><title>service</title>"};
  });
  add("main", "update-overlay", WebviewUrl::app("update-overlay"));  // the grants name "main"
  // An external page loaded from the loopback server, in the same window as an app page.
  auto* view = add("main", "content", WebviewUrl{WebviewUrl::Kind::External, server.url("/")});
  const auto out = call_all(view, {"plugin:updater|check", "plugin:updater|download_and_install",
                                   "plugin:process|restart", "navigate_home"});
  // Even navigate_home, which is not a plug-in command, finds no bridge in an external page.
  for (const auto& o : out) EXPECT_EQ(o, (nlohmann::json{{"err", "the command bridge is not available in this page"}}));
  // Posting straight to the message handler is expected to throw rather than be answered.
  auto direct = page_eval(view, R"(
    try { await window.webkit.messageHandlers.wsh.postMessage({ cmd: 'plugin:updater|check', args: {} }); }
    catch (e) { return 'threw'; }
    return 'answered';)");
  ASSERT_TRUE(direct) << direct.error();
  EXPECT_EQ(*direct, "threw");
  // Gives any late message time to reach a plug-in before the test checks that nothing ran.
  test::pump_for(200ms);
  EXPECT_TRUE(ran().empty());
}

// Whatever asks an app webview to leave its page (its own script, a link
// from outside, a load asked of the webview as a dropped link does), it
// stays; nothing outside is fetched or embedded.
TEST_F(Access, AnAppWebviewKeepsItsAppPage) {
  test::LoopbackServer server([](const test::HttpRequest&) {
    return test::HttpResponse{.body = "<!doctype html><title>outside</title>"};
  });
  auto* view = add("main", "update-overlay", WebviewUrl::app("update-overlay"));
  const std::string outside = server.url("/away");
  // Tries three ways to leave: an iframe, window.open and setting location.href.
  auto tried = page_eval(view, "const to = " + nlohmann::json(outside).dump() + ";"
                               "const f = document.createElement('iframe');"
                               "f.src = to; document.body.appendChild(f);"
                               "const opened = window.open(to);"
                               "location.href = to;"
                               "return { opened: opened === null };");
  ASSERT_TRUE(tried) << tried.error();
  // window.open returning null means no new window was opened.
  EXPECT_EQ((*tried)["opened"], true);
  auto away = url::parse(outside);
  ASSERT_TRUE(away);
  // These navigations are requested by the backend itself, the way a dropped link would be, with
  // an outside URL and then a data URL.
  ASSERT_TRUE(backend_->webview_navigate("update-overlay", *away));
  auto data = url::parse("data:text/html,<title>data</title>");
  ASSERT_TRUE(data);
  ASSERT_TRUE(backend_->webview_navigate("update-overlay", *data));
  // Waits long enough for any navigation that was let through to finish.
  test::pump_for(1500ms);
  EXPECT_EQ(std::string(webkit_web_view_get_uri(view)), "pelnor-app://localhost/update-overlay");
  auto title = page_eval(view, "return document.title;");
  ASSERT_TRUE(title) << title.error();
  // The asset table holds only /index.html, and a missing path is served the launcher page, so the
  // title "app" shows that the app page is still the one loaded.
  EXPECT_EQ(*title, "app");
  // The server got no request at all, so the iframe was never fetched either.
  EXPECT_TRUE(server.requests().empty());
  // Still an app page: its calls still run.
  EXPECT_EQ(call_all(view, {"plugin:updater|check"})[0], (nlohmann::json{{"ok", "ran"}}));
}

}  // namespace
}  // namespace wsh::gtk
