/*
 * Checks the app's lifecycle handlers against the fake backend and runtime that AppTest provides.
 * setup_app must create exactly one tray icon whose menu and click callbacks lead back into the
 * app. The tray menu, tray icon, run event and second-instance handlers each either bring a window
 * to the front or do nothing. Most cases call a handler directly, drain posted tasks with
 * runtime->run_ready(), and then inspect the backend's recorded calls. clear_calls() empties that
 * record between cases, so each check sees only its own case.
 */
#include "lib/lifecycle.hpp"

#include <gmock/gmock.h>

#include "lib/state.hpp"
#include "support/test_app.hpp"

namespace pelnor::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class LifecycleTest : public AppTest {
 protected:
  // Whether something asked to bring "main" to the front.
  bool main_shown() const { return !backend->calls_starting("window_show main").empty(); }
};

// The tray record returned by trays() keeps the callbacks that setup installed, so calling them
// later follows the same path a real click would.
TEST_F(LifecycleTest, SetupBuildsTheTrayIcon) {
  ASSERT_TRUE(setup_app(app));
  const auto trays = backend->trays();
  ASSERT_EQ(trays.size(), 1u);
  const auto& tray = trays[0];
  EXPECT_EQ(tray.id, "pelnor-tray");
  EXPECT_EQ(tray.tooltip, "Pelnor");
  EXPECT_EQ(tray.title, std::nullopt);
  EXPECT_FALSE(tray.show_menu_on_left_click);
  ASSERT_EQ(tray.menu.size(), 3u);
  EXPECT_EQ(tray.menu[0].kind, wsh::MenuEntry::Kind::Item);
  EXPECT_EQ(tray.menu[0].id, "open");
  EXPECT_EQ(tray.menu[0].text, "Открыть Pelnor");
  EXPECT_EQ(tray.menu[1].kind, wsh::MenuEntry::Kind::Separator);
  EXPECT_EQ(tray.menu[2].id, "quit");
  EXPECT_EQ(tray.menu[2].text, "Выйти");
  // Every entry is enabled, the separator included.
  for (const auto& entry : tray.menu) EXPECT_TRUE(entry.enabled);

  const auto& icon = *app.context().default_window_icon;
  ASSERT_TRUE(tray.icon);
  EXPECT_EQ(tray.icon->width, icon.width);
  EXPECT_EQ(tray.icon->height, icon.height);
  // The tray icon's size and pixel bytes match the context's default window icon byte for byte.
  EXPECT_EQ(tray.icon->rgba, std::vector<std::uint8_t>(icon.rgba.begin(), icon.rgba.end()));
  EXPECT_EQ(app.state<TrayIcon>().id, "pelnor-tray");

  // It creates nothing else.
  EXPECT_THAT(backend->actions(), ElementsAre("create_tray pelnor-tray"));
  // Draining ready tasks leaves nothing sleeping, so setup starts no timer or background monitor.
  runtime->run_ready();
  EXPECT_EQ(runtime->sleeping(), 0u);

  // The handlers it installed reach this application.
  backend->add_window("main");
  // With "main" present, the open item shows it without run_ready, so showing an existing window
  // happens inside the callback itself.
  tray.on_menu_event("open");
  EXPECT_TRUE(main_shown());
  backend->clear_calls();
  // Only a released left click counts; TrayIconEvents below covers the other buttons and kinds.
  tray.on_tray_event({wsh::TrayEvent::Kind::Click, wsh::MouseButton::Left, wsh::ButtonState::Up, "pelnor-tray"});
  EXPECT_TRUE(main_shown());
}

TEST_F(LifecycleTest, SetupWithoutAnIcon) {
  // The context is copied before its icon is reset, so the change reaches only this app's core.
  auto context = std::make_shared<wsh::Context>(*test_context());
  context->default_window_icon.reset();
  app.core()->context = context;
  ASSERT_TRUE(setup_app(app));
  EXPECT_FALSE(backend->trays().at(0).icon);
}

TEST_F(LifecycleTest, TrayFailureStopsSetupAndRegistersNothing) {
  // The empty label makes create_tray fail whatever it is given, and setup_app must return the
  // failure text unchanged.
  backend->fail("create_tray", "", "no status notifier host");
  EXPECT_EQ(setup_app(app), wsh::Result<>(wsh::fail("no status notifier host")));
  // No TrayIcon state is registered when tray creation fails.
  EXPECT_FALSE(app.core()->state.has<TrayIcon>());
}

// Menu ids are compared exactly: a case change, a trailing space, the empty id or the tray's own
// id opens nothing, and "QUIT" does not quit.
TEST_F(LifecycleTest, MenuEventsByExactId) {
  backend->add_window("main");
  struct Case {
    const char* id;
    bool shows;
    bool quits;
  };
  for (const auto& c : {Case{"open", true, false}, Case{"Open", false, false}, Case{"open ", false, false},
                        Case{"", false, false}, Case{"pelnor-tray", false, false}, Case{"QUIT", false, false}}) {
    backend->clear_calls();
    handle_tray_menu_event(app, c.id);
    runtime->run_ready();
    EXPECT_EQ(main_shown(), c.shows) << c.id;
    EXPECT_THAT(backend->exits(), IsEmpty()) << c.id;
  }
  // None of the near-miss ids touched the quit flag.
  EXPECT_FALSE(app.state<ForceQuitState>().quit_requested);
}

// The flag must already be set when exit(0) is requested, because the main window's close handler
// lets a close through only once quit_requested is true.
TEST_F(LifecycleTest, QuitSetsTheFlagBeforeAskingForExit0) {
  make_main_window();
  std::optional<bool> flag_at_exit;
  // flag_at_exit stays empty if no exit is requested, so a missing exit fails the check below
  // instead of reading a default.
  backend->on_exit([&](int) { flag_at_exit = app.state<ForceQuitState>().quit_requested.load(); });
  handle_tray_menu_event(app, "quit");
  EXPECT_THAT(backend->exits(), ElementsAre(0));
  EXPECT_EQ(flag_at_exit, true);
  EXPECT_FALSE(main_shown());
}

// Only a released left-button Click or DoubleClick shows the window; a press, the other buttons
// and the hover kinds Enter, Move and Leave do nothing.
TEST_F(LifecycleTest, TrayIconEvents) {
  backend->add_window("main");
  using K = wsh::TrayEvent::Kind;
  using B = wsh::MouseButton;
  using S = wsh::ButtonState;
  struct Case {
    const char* name;
    wsh::TrayEvent event;
    bool shows;
  };
  const Case cases[] = {
      {"left click released", {K::Click, B::Left, S::Up, "pelnor-tray"}, true},
      {"left double click", {K::DoubleClick, B::Left, S::Up, "pelnor-tray"}, true},
      {"left button pressed", {K::Click, B::Left, S::Down, "pelnor-tray"}, false},
      {"right click", {K::Click, B::Right, S::Up, "pelnor-tray"}, false},
      {"right double click", {K::DoubleClick, B::Right, S::Up, "pelnor-tray"}, false},
      {"middle click", {K::Click, B::Middle, S::Up, "pelnor-tray"}, false},
      {"enter", {K::Enter, B::Left, S::Up, "pelnor-tray"}, false},
      {"move", {K::Move, B::Left, S::Up, "pelnor-tray"}, false},
      {"leave", {K::Leave, B::Left, S::Up, "pelnor-tray"}, false},
  };
  for (const auto& c : cases) {
    backend->clear_calls();
    handle_tray_icon_event(app, c.event);
    runtime->run_ready();
    EXPECT_EQ(main_shown(), c.shows) << c.name;
  }
}

TEST_F(LifecycleTest, RunEventsOnlyReopenShowsAndNothingIsVetoed) {
  backend->add_window("main");
  struct Case {
    wsh::RunEvent event;
    bool shows;
  };
  // Reopen shows main whatever its third field holds; Ready, ExitRequested with or without a code,
  // and Exit neither show anything nor call exit.
  for (const auto& c : {Case{{wsh::RunEventKind::Reopen, std::nullopt, true}, true},
                        Case{{wsh::RunEventKind::Reopen, std::nullopt, false}, true},
                        Case{{wsh::RunEventKind::Ready}, false},
                        Case{{wsh::RunEventKind::ExitRequested, 0}, false},
                        Case{{wsh::RunEventKind::ExitRequested, std::nullopt}, false},
                        Case{{wsh::RunEventKind::Exit}, false}}) {
    backend->clear_calls();
    handle_run_event(app, c.event);
    runtime->run_ready();
    // The kind is printed as an int so that a failing case can be told apart.
    EXPECT_EQ(main_shown(), c.shows) << static_cast<int>(c.event.kind);
    EXPECT_THAT(backend->exits(), IsEmpty());
  }
}

TEST_F(LifecycleTest, SecondInstanceShowsTheWindowWhateverItsCommandLine) {
  backend->add_window("main");
  // The arguments and working directory are ignored: the window is shown, but content is not
  // navigated and nothing is opened outside.
  handle_second_instance(app, {"/usr/bin/pelnor", "--open", "https://evil.test/"}, "/tmp");
  runtime->run_ready();
  EXPECT_TRUE(main_shown());
  EXPECT_THAT(backend->calls_starting("webview_navigate"), IsEmpty());
  EXPECT_THAT(backend->opened_urls(), IsEmpty());
}

TEST_F(LifecycleTest, OpenBeforeMainShowsTheSplashOrOpensMain) {
  backend->add_window("splash");
  // With only the splash open, the open item brings the splash to the front at once.
  handle_tray_menu_event(app, "open");
  EXPECT_THAT(backend->actions(), ElementsAre("window_show splash", "window_unminimize splash", "window_set_focus splash"));

  backend->remove_window("splash");
  // Once no window exists, opening main is posted as a task, which is why run_ready runs before
  // the check.
  handle_tray_menu_event(app, "open");
  runtime->run_ready();
  EXPECT_TRUE(backend->window("main"));
}

}  // namespace
}  // namespace pelnor::test
