/*
 * Exercises the shell's command handlers against AppTest's fake backend, which records every
 * window and webview action and returns errors injected with fail. Tests build the main window
 * with make_main_window, send commands through call or through invoke, which also takes the
 * sending webview and whether it is an app page, and then check the answer, the recorded actions,
 * app state and page events. Network checks never touch the network: script_probes queues the
 * results the next probes return, and probes_made and probed_urls show what was probed. Some
 * handlers finish on the runtime, so their answer only appears after runtime->run_ready().
 */
#include "lib/commands.hpp"

#include <gmock/gmock.h>

#include "lib/layout.hpp"
#include "lib/settings.hpp"
#include "lib/state.hpp"
#include "support/test_app.hpp"

namespace pelnor::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class CommandsTest : public AppTest {};

// Case, trailing space, separator, unknown and empty names must all be refused as not found, with
// no navigation made.
TEST_F(CommandsTest, TakesOnlyTheExactCommandNames) {
  make_main_window();
  for (const char* name : {"Navigate_home", "navigate_home ", "NAVIGATE_HOME", "navigate-home", "plugin_x", ""}) {
    auto answer = invoke(name);
    ASSERT_TRUE(answer->has_value()) << name;
    EXPECT_FALSE((*answer)->ok) << name;
    EXPECT_THAT((*answer)->value.get<std::string>(), HasSubstr("not found")) << name;
  }
  EXPECT_THAT(backend->calls_starting("webview_navigate"), IsEmpty());
}

TEST_F(CommandsTest, ServicePagesReachNoCommand) {
  make_main_window();
  // Through the window shell's dispatch and, should that ever let one by,
  // through the handler's own check.
  auto dispatched = invoke("navigate_home", {}, /*from_app_page=*/false, "content");
  ASSERT_TRUE(dispatched->has_value());
  EXPECT_FALSE((*dispatched)->ok);

  for (const char* name : {"navigate_home", "check_network", "open_main_window", "retry_connection"}) {
    std::optional<Answer> answer;
    // Built by hand to reach handle_invoke directly, as if dispatch had passed a call from the
    // service page.
    wsh::InvokeCall call(app, name, {{"url", "https://pelnor.ru/"}}, wsh::Webview(app.core(), "content"),
                         "https://pelnor.ru/", false,
                         [&](bool ok, nlohmann::json value) { answer = Answer{ok, std::move(value)}; });
    // handle_invoke claims the call, yet the refusal only arrives once the runtime runs its ready
    // work.
    EXPECT_TRUE(handle_invoke(call)) << name;
    runtime->run_ready();
    ASSERT_TRUE(answer.has_value()) << name;
    EXPECT_FALSE(answer->ok) << name;
  }
  EXPECT_THAT(backend->calls_starting("webview_navigate"), IsEmpty());
  // Refused before any effect: no probe made and no window shown.
  EXPECT_EQ(probes_made(), 0u);
  EXPECT_THAT(backend->calls_starting("window_show"), IsEmpty());
}

TEST_F(CommandsTest, NavigateHomeAndReload) {
  make_main_window();
  auto home = call("navigate_home");
  EXPECT_TRUE(home.ok);
  EXPECT_TRUE(home.value.is_null());
  EXPECT_EQ(backend->webview("content")->url, std::string(settings::HOME_URL));

  EXPECT_TRUE(call("reload_content").ok);
  EXPECT_THAT(backend->calls_starting("webview_reload"), ElementsAre("webview_reload content"));

  // Injected backend errors come back verbatim as the answer value.
  backend->fail("webview_navigate", "content", "navigation refused");
  backend->fail("webview_reload", "content", "reload refused");
  EXPECT_EQ(call("navigate_home").value, "navigation refused");
  EXPECT_EQ(call("reload_content").value, "reload refused");

  // Without the content webview both commands give the same fixed message.
  backend->remove_webview("content");
  for (const char* name : {"navigate_home", "reload_content"}) {
    auto answer = call(name);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, "Content webview is unavailable") << name;
  }
}

TEST_F(CommandsTest, CheckNetworkAcceptsHttpsOnTheHomeHostOnly) {
  struct Case {
    nlohmann::json args;
    std::optional<std::string> probed;  // the URL probed, when accepted
    std::string error_part;             // part of the error, when refused
  };
  // The host is matched case-insensitively and lowered in the probed URL, while user info, port,
  // path, query and fragment pass through; other schemes, subdomains and lookalike hosts are
  // refused, a parse failure passes on the parser's message, and a missing or non-string url names
  // the field.
  const std::vector<Case> cases = {
      {{{"url", "https://PELNOR.ru/some/path?q=1"}}, "https://pelnor.ru/some/path?q=1", ""},
      {{{"url", "https://user:pw@pelnor.ru:8443/#x"}}, "https://user:pw@pelnor.ru:8443/#x", ""},
      {{{"url", "http://pelnor.ru/"}}, std::nullopt, "Network check URL is not allowed"},
      {{{"url", "https://www.pelnor.ru/"}}, std::nullopt, "Network check URL is not allowed"},
      {{{"url", "https://evilpelnor.ru/"}}, std::nullopt, "Network check URL is not allowed"},
      {{{"url", "wss://pelnor.ru/"}}, std::nullopt, "Network check URL is not allowed"},
      {{{"url", "not a url"}}, std::nullopt, std::string(wsh::url::message(wsh::url::ParseError::RelativeUrlWithoutBase))},
      {{{"url", 42}}, std::nullopt, "url"},
      {nlohmann::json::object(), std::nullopt, "url"},
  };
  for (const auto& c : cases) {
    const auto before = probes_made();
    // A result is queued only for accepted cases, so no unused result is left behind for a later
    // case.
    if (c.probed) script_probes({true});
    auto answer = call("check_network", c.args);
    if (c.probed) {
      EXPECT_TRUE(answer.ok) << c.args;
      EXPECT_EQ(answer.value, true) << c.args;
      // ASSERT so probed_urls().back() is never read from an empty list.
      ASSERT_EQ(probes_made(), before + 1) << c.args;
      EXPECT_EQ(probed_urls().back(), *c.probed);
    } else {
      EXPECT_FALSE(answer.ok) << c.args;
      EXPECT_THAT(answer.value.get<std::string>(), HasSubstr(c.error_part)) << c.args;
      EXPECT_EQ(probes_made(), before) << c.args;
    }
  }
}

TEST_F(CommandsTest, CheckNetworkAnswersTheProbeAndRunsOnTheRuntime) {
  script_probes({false});
  // Through invoke the false probe result comes back as a successful answer with value false, not
  // as an error.
  auto answer = invoke("check_network", {{"url", "https://pelnor.ru/"}});
  ASSERT_TRUE(answer->has_value());
  EXPECT_TRUE((*answer)->ok);
  EXPECT_EQ((*answer)->value, false);

  // Not answered inside the handler: the runtime has to run it.
  std::optional<Answer> later;
  script_probes({true});
  // From the splash page with the app origin, so the call is accepted; the handler only schedules
  // the probe.
  wsh::InvokeCall pending(app, "check_network", {{"url", "https://pelnor.ru/"}},
                          wsh::Webview(app.core(), "splash"), "pelnor-app://localhost/", true,
                          [&](bool ok, nlohmann::json value) { later = Answer{ok, std::move(value)}; });
  EXPECT_TRUE(handle_invoke(pending));
  EXPECT_FALSE(later.has_value());
  runtime->run_ready();
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ(later->value, true);
}

// Expanding sets the size, then the position; collapsing the other way.
TEST_F(CommandsTest, SetControlExpandedOrdersAndRounds) {
  // At scale 2.0 the expanded control is 96 × 336 and leaves 24 pixels to the right and below:
  // 2080 − 96 − 24 = 1960 and 1360 − 336 − 24 = 1000; collapsed, 1360 − 96 − 24 = 1240.
  make_main_window({2080, 1360}, 2.0);
  EXPECT_TRUE(call("set_control_expanded", {{"expanded", true}}).ok);
  EXPECT_THAT(backend->actions(),
              ElementsAre("window_inner_size main", "window_scale_factor main", "webview_set_size sidebar-toggle 96x336",
                          "webview_set_position sidebar-toggle 1960,1000"));
  EXPECT_TRUE(app.state<ControlState>().is_expanded);

  backend->clear_calls();
  EXPECT_TRUE(call("set_control_expanded", {{"expanded", false}}).ok);
  EXPECT_THAT(backend->actions(),
              ElementsAre("window_inner_size main", "window_scale_factor main",
                          "webview_set_position sidebar-toggle 1960,1240", "webview_set_size sidebar-toggle 96x96"));
  EXPECT_FALSE(app.state<ControlState>().is_expanded);

  // 1.0625: b 51, t 179 (178.5 away from zero), m 13.
  backend->set_scale("main", 1.0625);
  // Same rules at 1000 × 700: 1000 − 51 − 13 = 936 and 700 − 179 − 13 = 508.
  backend->set_inner_size("main", {1000, 700});
  EXPECT_TRUE(call("set_control_expanded", {{"expanded", true}}).ok);
  EXPECT_EQ(backend->webview("sidebar-toggle")->size, (wsh::PhysicalSize{51, 179}));
  EXPECT_EQ(backend->webview("sidebar-toggle")->position, (wsh::PhysicalPosition{936, 508}));

  // Too small in both directions: pinned at 0.
  backend->set_scale("main", 1.0);
  backend->set_inner_size("main", {50, 100});
  EXPECT_TRUE(call("set_control_expanded", {{"expanded", true}}).ok);
  // The x and y worked out the same way go below zero and are clamped.
  EXPECT_EQ(backend->webview("sidebar-toggle")->position, (wsh::PhysicalPosition{0, 0}));
}

TEST_F(CommandsTest, SetControlExpandedStoresTheFlagEvenWhenItFails) {
  // With no main window the call fails, yet the flag is already set to true.
  auto answer = call("set_control_expanded", {{"expanded", true}});
  EXPECT_EQ(answer.value, "Main window is unavailable");
  EXPECT_TRUE(app.state<ControlState>().is_expanded);

  // The next layout pass uses the stored flag.
  make_main_window();
  ASSERT_TRUE(sync_main_layout(app));
  // 48 × 168 is the expanded size, where a collapsed control would be square.
  EXPECT_EQ(backend->webview("sidebar-toggle")->size, (wsh::PhysicalSize{48, 168}));

  backend->remove_webview("sidebar-toggle");
  EXPECT_EQ(call("set_control_expanded", {{"expanded", false}}).value, "Control webview is unavailable");
  // The flag follows the request even though the control webview is gone.
  EXPECT_FALSE(app.state<ControlState>().is_expanded);
}

TEST_F(CommandsTest, SetControlExpandedStopsAtTheFirstFailure) {
  make_main_window();
  backend->fail("webview_set_size", "sidebar-toggle", "size refused");
  // Expanding resizes first, so a refused resize leaves the position untouched.
  EXPECT_EQ(call("set_control_expanded", {{"expanded", true}}).value, "size refused");
  EXPECT_THAT(backend->calls_starting("webview_set_position"), IsEmpty());

  // Collapsing moves first; the move stays done when the resize fails.
  EXPECT_EQ(call("set_control_expanded", {{"expanded", false}}).value, "size refused");
  EXPECT_THAT(backend->calls_starting("webview_set_position"), ElementsAre("webview_set_position sidebar-toggle 980,620"));

  backend->clear_failures();
  backend->fail("window_scale_factor", "main", "no scale");
  EXPECT_EQ(call("set_control_expanded", {{"expanded", true}}).value, "no scale");

  auto bad = call("set_control_expanded", {{"expanded", "yes"}});
  EXPECT_FALSE(bad.ok);
  EXPECT_THAT(bad.value.get<std::string>(), HasSubstr("expanded"));
  // The flag is true from the expand just before, which stored it although the scale query failed;
  // the rejected "yes" does not reset it.
  EXPECT_TRUE(app.state<ControlState>().is_expanded) << "a rejected argument stores nothing";
}

TEST_F(CommandsTest, ShowUpdateOverlayEscapesTheDetailsAndShowsTheOverlay) {
  make_main_window();
  const std::string notes = "Fixes \"sync\"\nand a \\ path, ёжик\t\x01";
  auto answer = call("show_update_overlay", {{"version", "1.0.4"}, {"notes", notes}});
  EXPECT_TRUE(answer.ok);
  EXPECT_TRUE(answer.value.is_null());

  // Quote, newline, backslash, tab and the 0x01 control byte are escaped, non-ASCII letters stay
  // as UTF-8, and keys come out in sorted order.
  const std::string expected_json =
      "{\"notes\":\"Fixes \\\"sync\\\"\\nand a \\\\ path, ёжик\\t\\u0001\",\"version\":\"1.0.4\"}";
  EXPECT_THAT(backend->actions(),
              ElementsAre("webview_eval update-overlay window.dispatchEvent(new CustomEvent('pelnor:update-details', "
                          "{ detail: " + expected_json + " }));",
                          "webview_show update-overlay", "webview_set_focus update-overlay"));
  // The page gets back exactly what was sent.
  const auto detail = page_events("update-overlay", "pelnor:update-details");
  ASSERT_EQ(detail.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(detail[0])["notes"], notes);
}

TEST_F(CommandsTest, ShowUpdateOverlayFailures) {
  make_main_window();
  auto missing_notes = call("show_update_overlay", {{"version", "1.0.4"}});
  EXPECT_THAT(missing_notes.value.get<std::string>(), HasSubstr("notes"));

  backend->fail("webview_eval", "update-overlay", "eval refused");
  // A failed eval stops before showing the overlay, and a failed show stops before focusing it.
  EXPECT_EQ(call("show_update_overlay", {{"version", "1"}, {"notes", ""}}).value, "eval refused");
  EXPECT_THAT(backend->calls_starting("webview_show"), IsEmpty());

  backend->clear_failures();
  backend->fail("webview_show", "update-overlay", "show refused");
  EXPECT_EQ(call("show_update_overlay", {{"version", "1"}, {"notes", ""}}).value, "show refused");
  EXPECT_THAT(backend->calls_starting("webview_set_focus"), IsEmpty());

  backend->remove_webview("update-overlay");
  backend->clear_calls();
  EXPECT_EQ(call("show_update_overlay", {{"version", "1"}, {"notes", ""}}).value,
            "Update overlay webview is unavailable");
  EXPECT_EQ(call("hide_update_overlay").value, "Update overlay webview is unavailable");
  // With the overlay gone, neither command evaluates anything in it.
  EXPECT_THAT(backend->calls_starting("webview_eval"), IsEmpty());
}

TEST_F(CommandsTest, HideUpdateOverlayOnAHiddenOverlaySucceeds) {
  make_main_window();
  // Hidden first, so the command runs on an already hidden overlay and must still succeed.
  ASSERT_TRUE(backend->webview_hide("update-overlay"));
  auto answer = call("hide_update_overlay");
  EXPECT_TRUE(answer.ok);
  EXPECT_TRUE(answer.value.is_null());
  EXPECT_FALSE(backend->webview("update-overlay")->visible);
}

TEST_F(CommandsTest, RetryConnectionWhileUnreachable) {
  make_main_window();
  script_probes({false});
  auto answer = call("retry_connection");
  EXPECT_TRUE(answer.ok);
  EXPECT_TRUE(answer.value.is_null());
  // The overlay is told loading, then offline, and the content page is not reloaded; the home URL
  // is the one probed.
  EXPECT_THAT(page_events("network-overlay", "pelnor:network-state"), ElementsAre("\"loading\"", "\"offline\""));
  EXPECT_TRUE(app.state<ConnectionState>().is_offline);
  EXPECT_THAT(backend->calls_starting("webview_reload"), IsEmpty());
  EXPECT_EQ(probed_urls(), std::vector<std::string>{std::string(settings::HOME_URL)});
}

TEST_F(CommandsTest, RetryConnectionWhileReachable) {
  make_main_window();
  app.state<ConnectionState>().is_offline = true;
  script_probes({true});
  auto answer = call("retry_connection");
  EXPECT_TRUE(answer.ok);
  EXPECT_TRUE(answer.value.is_null());
  // Only loading is sent when the probe succeeds; the offline flag clears and the content reloads.
  EXPECT_THAT(page_events("network-overlay", "pelnor:network-state"), ElementsAre("\"loading\""));
  EXPECT_FALSE(app.state<ConnectionState>().is_offline);
  EXPECT_THAT(backend->calls_starting("webview_reload"), ElementsAre("webview_reload content"));
  // The overlay stays until the home page has loaded.
  EXPECT_THAT(backend->calls_starting("webview_hide"), IsEmpty());
  EXPECT_TRUE(backend->webview("network-overlay")->visible);

  // Without "content" the flag is still cleared, then the call fails.
  backend->remove_webview("content");
  app.state<ConnectionState>().is_offline = true;
  script_probes({true});
  // Fails on the reload step, after the probe has already cleared the flag.
  EXPECT_EQ(call("retry_connection").value, "Content webview is unavailable");
  EXPECT_FALSE(app.state<ConnectionState>().is_offline);

  backend->add_webview("content");
  backend->fail("webview_reload", "content", "reload refused");
  script_probes({true});
  // A refused reload comes back as the answer.
  EXPECT_EQ(call("retry_connection").value, "reload refused");
}

TEST_F(CommandsTest, OpenMainWindowCommandDecodesItsUrlOnTheRuntime) {
  // Without url nothing opens.
  auto missing = call("open_main_window");
  EXPECT_FALSE(missing.ok);
  EXPECT_THAT(missing.value.get<std::string>(), HasSubstr("url"));
  EXPECT_FALSE(backend->window("main"));

  // Only the home URL is allowed; another host of the service is refused.
  auto refused = call("open_main_window", {{"url", "https://www.pelnor.ru/"}});
  EXPECT_EQ(refused.value, "Main window URL is not allowed");

  auto opened = call("open_main_window", {{"url", std::string(settings::HOME_URL)}});
  EXPECT_TRUE(opened.ok);
  EXPECT_TRUE(opened.value.is_null());
  EXPECT_TRUE(backend->window("main"));
}

}  // namespace
}  // namespace pelnor::test
