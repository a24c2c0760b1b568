/*
 * Checks open_main_window, show_main_window, main_close_action and set_update_overlay_visible
 * against the recording fake backend. The open helper spawns open_main_window as a coroutine and
 * drains ready tasks, so each test sees the finished result. Tests compare the backend's ordered
 * action log, the stored window and webview descriptions, and runtime->sleeping(), where a full
 * build leaves exactly the network monitor waiting. A parameterized suite fails each build step in
 * turn and checks three things: earlier work is left in place, no monitor starts, and a later call
 * only brings the leftover window to the front.
 */
#include "lib/main_window.hpp"

#include <chrono>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <gmock/gmock.h>

#include "lib/identity.hpp"
#include "lib/settings.hpp"
#include "lib/state.hpp"
#include "support/test_app.hpp"

namespace pelnor::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class MainWindowTest : public AppTest {
 protected:
  // Runs open_main_window to its end on the runtime.
  wsh::Result<> open(const std::string& url) {
    // Stays empty until the coroutine completes, so a build still suspended after run_ready is
    // reported as "did not finish" instead of holding up the test.
    std::optional<wsh::Result<>> result;
    asio::co_spawn(
        runtime->executor(),
        [&]() -> asio::awaitable<void> { result = co_await open_main_window(app, url); }, asio::detached);
    // Only tasks ready now run; a task waiting on the runtime clock, such as the network monitor,
    // is left sleeping.
    runtime->run_ready();
    EXPECT_TRUE(result.has_value());
    return result.value_or(wsh::fail("did not finish"));
  }
  // Labels come back in the order the backend created them, limited to webviews attached to
  // "main".
  std::vector<std::string> webviews_of_main() const {
    std::vector<std::string> out;
    for (const auto& label : backend->webview_order())
      if (auto v = backend->webview(label); v && v->window == "main") out.push_back(label);
    return out;
  }
};

// Default geometry is 1040x680 at scale 1. The 48x48 sidebar toggle sits at 980,620, that is
// 1040-48-12 and 680-48-12, a 12-pixel margin from the right and bottom edges.
TEST_F(MainWindowTest, BuildsTheWindowStepByStep) {
  ASSERT_TRUE(open(std::string(settings::HOME_URL)));
  const auto id = *get_installation_id(app);
  EXPECT_THAT(backend->actions(),
              ElementsAre(
                  // The script first, so a failure there leaves no window.
                  "app_data_dir", "create_window main", "window_inner_size main", "window_scale_factor main",
                  "add_child_webview main content 0,0 1040x680",
                  // Cookies before the first request to the service.
                  "app_data_dir", "webview_set_cookie content pelnor_native_app=1",
                  "webview_set_cookie content pelnor_client=pelnor-desktop-app",
                  "webview_set_cookie content pelnor_platform=macos",
                  "webview_set_cookie content pelnor_installation_id=" + id,
                  "webview_set_cookie content pelnor_app_version=1.0.3",
                  "add_child_webview main network-overlay 0,0 1040x680", "webview_hide network-overlay",
                  "add_child_webview main update-overlay 0,0 1040x680", "webview_hide update-overlay",
                  "add_child_webview main sidebar-toggle 980,620 48x48", "window_on_event main",
                  // One layout pass.
                  "window_inner_size main", "window_scale_factor main", "webview_set_position content 0,0",
                  "webview_set_size content 1040x680", "webview_set_position network-overlay 0,0",
                  "webview_set_size network-overlay 1040x680", "webview_set_position update-overlay 0,0",
                  "webview_set_size update-overlay 1040x680", "webview_set_position sidebar-toggle 980,620",
                  "webview_set_size sidebar-toggle 48x48", "webview_navigate content " + std::string(settings::HOME_URL),
                  "app_data_dir"));  // get_installation_id above
  // The network monitor is the one task left waiting.
  EXPECT_EQ(runtime->sleeping(), 1u);
}

// The window is created hidden with no URL of its own. Content starts at about:blank with the
// desktop script and its own user agent, and gets all four handlers. Each overlay loads the app
// page named by its label, with no script, agent or navigation handlers.
TEST_F(MainWindowTest, WindowAndWebviewSettings) {
  ASSERT_TRUE(open(std::string(settings::HOME_URL)));
  const auto window = backend->window("main");
  ASSERT_TRUE(window);
  const auto& w = window->desc;
  EXPECT_EQ(w.title, "Pelnor");
  EXPECT_EQ(w.width, 1040);
  EXPECT_EQ(w.height, 680);
  EXPECT_EQ(w.min_width, 860);
  EXPECT_EQ(w.min_height, 560);
  EXPECT_EQ(w.background_color, (wsh::Rgba{25, 25, 25, 255}));
  EXPECT_FALSE(w.visible);
  EXPECT_EQ(w.theme, wsh::Theme::Dark);
  EXPECT_TRUE(w.center);
  EXPECT_TRUE(w.decorations);
  EXPECT_TRUE(w.resizable);
  EXPECT_FALSE(w.transparent);
  EXPECT_FALSE(w.url.has_value());

  EXPECT_THAT(webviews_of_main(), ElementsAre("content", "network-overlay", "update-overlay", "sidebar-toggle"));
  const auto content = backend->webview("content")->desc;
  EXPECT_EQ(content.url.kind, wsh::WebviewUrl::Kind::External);
  EXPECT_EQ(content.url.value, "about:blank");
  EXPECT_EQ(content.user_agent, "PelnorDesktop/1.0");
  // The initialization script is exactly what desktop_context_script(app) returns.
  EXPECT_EQ(content.initialization_script, *desktop_context_script(app));
  EXPECT_FALSE(content.transparent);
  EXPECT_TRUE(content.on_navigation && content.on_new_window && content.on_download && content.on_page_load);

  struct Overlay {
    const char* label;
    bool transparent;
    bool visible;
  };
  // Only the sidebar toggle starts visible, and the network overlay is the one opaque overlay.
  for (const auto& o : {Overlay{"network-overlay", false, false}, Overlay{"update-overlay", true, false},
                        Overlay{"sidebar-toggle", true, true}}) {
    const auto v = backend->webview(o.label);
    EXPECT_EQ(v->desc.url.kind, wsh::WebviewUrl::Kind::App) << o.label;
    EXPECT_EQ(v->desc.url.value, o.label) << o.label;
    EXPECT_EQ(v->desc.transparent, o.transparent) << o.label;
    EXPECT_EQ(v->visible, o.visible) << o.label;
    EXPECT_FALSE(v->desc.initialization_script) << o.label;
    EXPECT_FALSE(v->desc.user_agent) << o.label;
    EXPECT_FALSE(v->desc.on_navigation || v->desc.on_page_load) << o.label;
  }
}

TEST_F(MainWindowTest, SendsContentToTheUrlAsTheParserNormalisedIt) {
  // Content is sent the parsed URL's href: host lowercased, "/a/.." collapsed, and port, query and
  // fragment kept.
  ASSERT_TRUE(open("https://PELNOR.ru:8443/a/../feed?tab=1#top"));
  EXPECT_EQ(backend->webview("content")->url, "https://pelnor.ru:8443/feed?tab=1#top");
}

// The home-host rule here is stricter than the content navigation policy. Plain http, a www
// subdomain, a host that merely starts with the home host, and the home URL placed in a fragment
// are all refused. Parse errors return the parser's own message.
TEST_F(MainWindowTest, RefusesUrlsOffTheHomeHostAndBuildsNothing) {
  struct Case {
    const char* url;
    std::string error;
  };
  const Case cases[] = {
      {"http://pelnor.ru/", "Main window URL is not allowed"},
      {"https://www.pelnor.ru/", "Main window URL is not allowed"},
      {"https://pelnor.ru.evil.test/", "Main window URL is not allowed"},
      {"https://evil.test/#https://pelnor.ru/", "Main window URL is not allowed"},
      {"not a url", std::string(wsh::url::message(wsh::url::ParseError::RelativeUrlWithoutBase))},
      {"https://", std::string(wsh::url::message(wsh::url::ParseError::EmptyHost))},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(open(c.url), wsh::Result<>(wsh::fail(c.error))) << c.url;
  }
  // The URL is checked before any backend call, so a refused URL reads no data dir and creates no
  // window.
  EXPECT_FALSE(backend->window("main"));
  EXPECT_THAT(backend->calls_starting("create_window"), IsEmpty());
  EXPECT_THAT(backend->calls_starting("app_data_dir"), IsEmpty());
}

// At scale 2 the window is 2080x1360 physical pixels. The toggle doubles to 96x96 at 1960,1240,
// that is 2080-96-24 and 1360-96-24. is_expanded is set beforehand so the reset to collapsed can
// be seen.
TEST_F(MainWindowTest, ResetsTheControlToCollapsedAtScale2) {
  backend->set_new_window_geometry({2080, 1360}, 2.0);
  app.state<ControlState>().is_expanded = true;
  ASSERT_TRUE(open(std::string(settings::HOME_URL)));
  EXPECT_FALSE(app.state<ControlState>().is_expanded);
  EXPECT_THAT(backend->calls_starting("add_child_webview main sidebar-toggle"),
              ElementsAre("add_child_webview main sidebar-toggle 1960,1240 96x96"));
  EXPECT_EQ(backend->webview("sidebar-toggle")->size, (wsh::PhysicalSize{96, 96}));
}

// Each failing step ends the operation with its text and leaves what was
// done before it: the window, and the webviews added so far.
struct FailureCase {
  const char* name;
  const char* op;
  const char* label;
  int skip;  // calls of op on label that go through first
  // Whether "main" still exists after the failure; only failures at or before create_window leave
  // none.
  bool window_left;
  // Labels attached to "main" afterwards, in creation order.
  std::vector<std::string> webviews_left;
  bool expanded_after;  // is_expanded was true before
};

// Lets googletest name a case in failure messages instead of dumping its bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class OpenMainWindowFailureTest : public MainWindowTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(OpenMainWindowFailureTest, LeavesWhatWasDone) {
  const auto& c = GetParam();
  // skip lets that many matching calls succeed before the failure. add_update_overlay uses skip 2,
  // so content and network-overlay are added and the third add_child_webview on "main" fails.
  backend->fail(c.op, c.label, std::string("failed: ") + c.name, {}, c.skip);
  app.state<ControlState>().is_expanded = true;

  EXPECT_EQ(open(std::string(settings::HOME_URL)), wsh::Result<>(wsh::fail(std::string("failed: ") + c.name)));
  EXPECT_EQ(backend->window("main").has_value(), c.window_left);
  EXPECT_EQ(webviews_of_main(), c.webviews_left);
  // The table places the reset: failures up to the scale factor read keep is_expanded true, and
  // failures from adding content onwards see false, so the reset falls between those two steps.
  EXPECT_EQ(app.state<ControlState>().is_expanded.load(), c.expanded_after);
  // Navigation is the last step, so content was either never created or never navigated.
  if (auto content = backend->webview("content")) {
    EXPECT_FALSE(content->url);
  }
  EXPECT_EQ(runtime->sleeping(), 0u) << "no network monitor for a half-built window";
  if (c.window_left) {
    // The window is created hidden, and no step before navigation shows it.
    EXPECT_FALSE(backend->window("main")->visible);
  }

  // A later call finds the window and only brings it to the front.
  backend->clear_failures();
  backend->clear_calls();
  if (c.window_left) {
    // Not a URL at all, yet with "main" present nothing is parsed: the call only shows,
    // unminimizes and focuses the window and adds no webview.
    EXPECT_TRUE(open("anything at all"));
    EXPECT_THAT(backend->actions(), ElementsAre("window_show main", "window_unminimize main", "window_set_focus main"));
    EXPECT_EQ(webviews_of_main(), c.webviews_left);
  }
}

// Expected leftover webviews, each a prefix of the full creation order.
const std::vector<std::string> kNone;
const std::vector<std::string> kContent{"content"};
const std::vector<std::string> kTwo{"content", "network-overlay"};
const std::vector<std::string> kThree{"content", "network-overlay", "update-overlay"};
const std::vector<std::string> kAll{"content", "network-overlay", "update-overlay", "sidebar-toggle"};

// hide_network_overlay and add_update_overlay leave the same two webviews because the overlay
// exists before its hide fails. The layout case lets the first inner-size read through and fails
// the read in the layout pass.
INSTANTIATE_TEST_SUITE_P(
    Steps, OpenMainWindowFailureTest,
    ::testing::Values(FailureCase{"data_dir", "app_data_dir", "", 0, false, kNone, true},
                      FailureCase{"create_window", "create_window", "main", 0, false, kNone, true},
                      FailureCase{"inner_size", "window_inner_size", "main", 0, true, kNone, true},
                      FailureCase{"scale_factor", "window_scale_factor", "main", 0, true, kNone, true},
                      FailureCase{"add_content", "add_child_webview", "main", 0, true, kNone, false},
                      FailureCase{"add_network_overlay", "add_child_webview", "main", 1, true, kContent, false},
                      FailureCase{"hide_network_overlay", "webview_hide", "network-overlay", 0, true, kTwo, false},
                      FailureCase{"add_update_overlay", "add_child_webview", "main", 2, true, kTwo, false},
                      FailureCase{"hide_update_overlay", "webview_hide", "update-overlay", 0, true, kThree, false},
                      FailureCase{"add_control", "add_child_webview", "main", 3, true, kThree, false},
                      FailureCase{"window_events", "window_on_event", "main", 0, true, kAll, false},
                      // The layout pass reads the size a second time.
                      FailureCase{"layout", "window_inner_size", "main", 1, true, kAll, false},
                      FailureCase{"navigate", "webview_navigate", "content", 0, true, kAll, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A failed navigation starts no monitor, and none appears later either: 30 seconds of runtime time
// bring no probe.
TEST_F(MainWindowTest, NavigateFailureLeavesNoMonitorEvenLater) {
  backend->fail("webview_navigate", "content", "refused");
  ASSERT_FALSE(open(std::string(settings::HOME_URL)));
  runtime->advance(30s);
  EXPECT_EQ(probes_made(), 0u);
}

// Each failing cookie call is dropped, and the build still navigates content to the home URL.
TEST_F(MainWindowTest, CookieFailuresNeverStopTheWindow) {
  backend->fail("webview_set_cookie", "content", "cookie store closed");
  ASSERT_TRUE(open(std::string(settings::HOME_URL)));
  EXPECT_EQ(backend->webview("content")->url, std::string(settings::HOME_URL));
}

// A second open reuses the window whatever string it is given and starts no second monitor. A
// failing unminimize ends the call with its error before focus is asked for.
TEST_F(MainWindowTest, ExistingWindowIsOnlyBroughtToTheFront) {
  ASSERT_TRUE(open(std::string(settings::HOME_URL)));
  backend->clear_calls();
  ASSERT_TRUE(open("no url at all"));
  EXPECT_THAT(backend->actions(), ElementsAre("window_show main", "window_unminimize main", "window_set_focus main"));
  EXPECT_EQ(runtime->sleeping(), 1u) << "still only the first monitor";

  backend->clear_calls();
  backend->fail("window_unminimize", "main", "unminimize refused");
  EXPECT_EQ(open("https://pelnor.ru/"), wsh::Result<>(wsh::fail("unminimize refused")));
  EXPECT_THAT(backend->actions(), ElementsAre("window_show main", "window_unminimize main"));
}

// raise_window_event returns true when the close is vetoed. The handler hides "main" and keeps it
// open until quit_requested is set; after that the close passes with no calls at all.
TEST_F(MainWindowTest, CloseRequestHidesUntilAQuitWasRequested) {
  ASSERT_TRUE(open(std::string(settings::HOME_URL)));
  ASSERT_TRUE(backend->window_show("main"));
  backend->clear_calls();

  EXPECT_TRUE(backend->raise_window_event("main", {wsh::WindowEventKind::CloseRequested}));
  EXPECT_THAT(backend->actions(), ElementsAre("window_hide main"));
  EXPECT_FALSE(backend->window("main")->visible);

  // A failing hide is dropped; the close is still vetoed.
  backend->fail("window_hide", "main", "hide refused");
  // The hide failure is swallowed and the close is still vetoed.
  EXPECT_TRUE(backend->raise_window_event("main", {wsh::WindowEventKind::CloseRequested}));

  backend->clear_calls();
  app.state<ForceQuitState>().quit_requested = true;
  EXPECT_FALSE(backend->raise_window_event("main", {wsh::WindowEventKind::CloseRequested}));
  EXPECT_THAT(backend->actions(), IsEmpty());
}

// Without a tray host nothing on screen would bring a hidden window back:
// closing it quits, as the tray's quit item would, until a host shows the
// icon again.
TEST_F(MainWindowTest, CloseRequestQuitsWhileNoTrayHostShowsTheIcon) {
  struct Case {
    const char* name;
    bool quit_requested;
    bool tray_shown;
    CloseAction action;
  } cases[] = {
      {"tray shown", false, true, CloseAction::Hide},
      {"no tray host", false, false, CloseAction::Quit},
      {"quit asked for, tray shown", true, true, CloseAction::Close},
      {"quit asked for, no tray host", true, false, CloseAction::Close},
  };
  // main_close_action uses two inputs: a requested quit gives Close whatever the tray state;
  // otherwise a shown tray gives Hide and no tray host gives Quit.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app.state<ForceQuitState>().quit_requested = c.quit_requested;
    backend->set_tray_shown(c.tray_shown);
    EXPECT_EQ(main_close_action(app), c.action);
  }

  app.state<ForceQuitState>().quit_requested = false;
  ASSERT_TRUE(open(std::string(settings::HOME_URL)));
  ASSERT_TRUE(backend->window_show("main"));
  backend->clear_calls();
  // With no tray host, a close request calls exit with code 0, vetoes this close and leaves the
  // window visible. The flag is set before exit is called, so the close the exit brings about
  // passes.
  backend->set_tray_shown(false);
  bool flag_at_exit = false;
  backend->on_exit([&](int) { flag_at_exit = app.state<ForceQuitState>().quit_requested.load(); });
  EXPECT_TRUE(backend->raise_window_event("main", {wsh::WindowEventKind::CloseRequested}));
  EXPECT_THAT(backend->actions(), ElementsAre("exit 0"));
  EXPECT_THAT(backend->exits(), ElementsAre(0));
  EXPECT_TRUE(flag_at_exit) << "the close request the exit causes must go through";
  EXPECT_TRUE(backend->window("main")->visible);
}

// Only Resized acts, laying out at once without run_ready; the other kinds return false and make
// no calls. At 1300x900 the toggle lands at 1300-48-12 and 900-48-12, that is 1240,840.
TEST_F(MainWindowTest, ResizeLaysOutAtOnceOtherEventsDoNothing) {
  ASSERT_TRUE(open(std::string(settings::HOME_URL)));
  backend->clear_calls();
  for (auto kind : {wsh::WindowEventKind::Moved, wsh::WindowEventKind::Destroyed, wsh::WindowEventKind::Focused,
                    wsh::WindowEventKind::Unfocused, wsh::WindowEventKind::ScaleFactorChanged,
                    wsh::WindowEventKind::DragDrop, wsh::WindowEventKind::ThemeChanged})
    EXPECT_FALSE(backend->raise_window_event("main", {kind}));
  runtime->run_ready();
  EXPECT_THAT(backend->actions(), IsEmpty());

  // The layout pass reads window_inner_size from the backend, so the fake's size is updated along
  // with the event.
  backend->set_inner_size("main", {1300, 900});
  backend->raise_window_event("main", {wsh::WindowEventKind::Resized, {1300, 900}});
  EXPECT_EQ(backend->webview("content")->size, (wsh::PhysicalSize{1300, 900}));
  EXPECT_EQ(backend->webview("sidebar-toggle")->position, (wsh::PhysicalPosition{1240, 840}));
}

TEST_F(MainWindowTest, ShowMainWindowBringsMainToTheFrontAndLaysOut) {
  make_main_window();
  backend->add_window("splash");
  // The show failure is dropped: unminimize and focus still follow, and show_main_window returns
  // no result.
  backend->fail("window_show", "main", "show refused");  // dropped; the rest goes on
  show_main_window(app);
  EXPECT_THAT(backend->actions(), ElementsAre("window_show main", "window_unminimize main", "window_set_focus main"));
  // Layout passes follow in the background, at 0, 80 and 320 ms.
  runtime->advance(320ms);
  // Three layout passes by 320 ms give three size calls on the toggle, and with main present the
  // splash is left alone.
  EXPECT_EQ(backend->calls_starting("webview_set_size sidebar-toggle").size(), 3u);
  EXPECT_THAT(backend->calls_starting("window_show splash"), IsEmpty());
}

TEST_F(MainWindowTest, ShowMainWindowWithOnlyTheSplashShowsIt) {
  backend->add_window("splash");
  show_main_window(app);
  // Even after a second, with only the splash there, no main window is built.
  runtime->advance(1s);
  EXPECT_THAT(backend->actions(),
              ElementsAre("window_show splash", "window_unminimize splash", "window_set_focus splash"));
  EXPECT_FALSE(backend->window("main"));
}

TEST_F(MainWindowTest, ShowMainWindowWithNoWindowOpensMainInTheBackground) {
  // Opening main is posted to the runtime instead of running inside show_main_window.
  show_main_window(app);
  EXPECT_FALSE(backend->window("main")) << "must not build the window on the caller's thread";
  runtime->run_ready();
  ASSERT_TRUE(backend->window("main"));
  EXPECT_EQ(backend->webview("content")->url, std::string(settings::HOME_URL));
}

// A failed background build is dropped, leaving no window and no sleeping monitor.
TEST_F(MainWindowTest, ShowMainWindowDropsTheTaskFailure) {
  backend->fail("create_window", "main", "no display");
  show_main_window(app);
  runtime->run_ready();
  EXPECT_FALSE(backend->window("main"));
  EXPECT_EQ(runtime->sleeping(), 0u);
}

// Showing the overlay shows and then focuses it, returning each failure as is. Each hide call
// issues one hide, repeats included, and none repositions it. A missing overlay gives its own
// error.
TEST_F(MainWindowTest, UpdateOverlayVisibility) {
  make_main_window();
  ASSERT_TRUE(set_update_overlay_visible(app, true));
  EXPECT_THAT(backend->actions(), ElementsAre("webview_show update-overlay", "webview_set_focus update-overlay"));

  backend->clear_calls();
  backend->fail("webview_set_focus", "update-overlay", "focus refused");
  EXPECT_EQ(set_update_overlay_visible(app, true), wsh::Result<>(wsh::fail("focus refused")));
  // With both failures active, show fails first and focus is never reached.
  backend->fail("webview_show", "update-overlay", "show refused");
  backend->clear_calls();
  EXPECT_EQ(set_update_overlay_visible(app, true), wsh::Result<>(wsh::fail("show refused")));
  EXPECT_THAT(backend->actions(), ElementsAre("webview_show update-overlay"));

  backend->clear_calls();
  ASSERT_TRUE(set_update_overlay_visible(app, false));
  ASSERT_TRUE(set_update_overlay_visible(app, false));
  EXPECT_THAT(backend->actions(), ElementsAre("webview_hide update-overlay", "webview_hide update-overlay"));
  EXPECT_THAT(backend->calls_starting("webview_set_position"), IsEmpty());

  backend->remove_webview("update-overlay");
  EXPECT_EQ(set_update_overlay_visible(app, false), wsh::Result<>(wsh::fail("Update overlay webview is unavailable")));
}

}  // namespace
}  // namespace pelnor::test
