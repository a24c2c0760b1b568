#include "lib/network_monitor.hpp"

#include <chrono>

#include <gmock/gmock.h>

#include "lib/settings.hpp"
#include "lib/state.hpp"
#include "support/test_app.hpp"

namespace pelnor::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class NetworkMonitorTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    make_main_window();
    start_network_monitor(app);
  }
  // Lets exactly one probe happen with the given outcome.
  void pass(bool outcome) {
    script_probes({outcome});
    const auto before = probes_made();
    runtime->advance(3s);
    ASSERT_EQ(probes_made(), before + 1);
  }
  std::vector<std::string> phases() const { return page_events("network-overlay", "pelnor:network-state"); }
  bool offline() const { return app.state<ConnectionState>().is_offline.load(); }
  std::size_t reloads() const { return backend->calls_starting("webview_reload content").size(); }
};

TEST_F(NetworkMonitorTest, FirstProbeAfterThreeSecondsOfTheHomeUrl) {
  // start_network_monitor only spawned the task; the runtime runs it.
  EXPECT_EQ(runtime->sleeping(), 0u);
  runtime->run_ready();
  EXPECT_EQ(runtime->sleeping(), 1u);
  script_probes({true});
  runtime->advance(3s - 1ns);
  EXPECT_EQ(probes_made(), 0u);
  runtime->advance(1ns);
  EXPECT_THAT(probed_urls(), ElementsAre(std::string(settings::HOME_URL)));
}

// The flag table, one pass at a time: what each probe leaves behind.
TEST_F(NetworkMonitorTest, FlagTableStepByStep) {
  struct Step {
    bool probe;
    bool offline_after;
    std::vector<std::string> phases_after;  // all sent so far
    std::size_t reloads_after;
  };
  const Step steps[] = {
      {true, false, {}, 0},
      {false, false, {}, 0},  // one failure between successes: nothing
      {true, false, {}, 0},
      {false, false, {}, 0},
      {false, true, {"\"offline\""}, 0},  // two in a row
      {false, true, {"\"offline\""}, 0},  // once only
      {false, true, {"\"offline\""}, 0},
      {true, false, {"\"offline\"", "\"loading\""}, 1},  // back: loading and a reload
      {true, false, {"\"offline\"", "\"loading\""}, 1},
      {false, false, {"\"offline\"", "\"loading\""}, 1},  // the counter started again
      {false, true, {"\"offline\"", "\"loading\"", "\"offline\""}, 1},
  };
  int n = 0;
  for (const auto& s : steps) {
    SCOPED_TRACE("pass " + std::to_string(++n));
    pass(s.probe);
    EXPECT_EQ(offline(), s.offline_after);
    EXPECT_EQ(phases(), s.phases_after);
    EXPECT_EQ(reloads(), s.reloads_after);
  }
  // "loading" leaves the overlay up: only the page-load handler hides it.
  EXPECT_THAT(backend->calls_starting("webview_hide"), IsEmpty());
  EXPECT_TRUE(backend->webview("network-overlay")->visible);
}

TEST_F(NetworkMonitorTest, PhaseIsSentBeforeTheOverlayIsShown) {
  pass(false);
  backend->clear_calls();
  pass(false);
  EXPECT_THAT(backend->actions(),
              ElementsAre("webview_eval network-overlay window.dispatchEvent(new CustomEvent('pelnor:network-state', "
                          "{ detail: \"offline\" }));",
                          "webview_show network-overlay"));
  backend->clear_calls();
  pass(true);
  EXPECT_THAT(backend->actions(),
              ElementsAre("webview_eval network-overlay window.dispatchEvent(new CustomEvent('pelnor:network-state', "
                          "{ detail: \"loading\" }));",
                          "webview_show network-overlay", "webview_reload content"));
}

// 256 failures would wrap an 8-bit counter to 0; saturated at 255 it still
// counts as "two or more", so a flag cleared by someone else is set again
// by the very next failure.
TEST_F(NetworkMonitorTest, FailureCounterSaturatesAt255) {
  for (int i = 0; i < 256; ++i) pass(false);
  EXPECT_THAT(phases(), ElementsAre("\"offline\""));
  app.state<ConnectionState>().is_offline = false;  // as a retry would
  pass(false);
  EXPECT_THAT(phases(), ElementsAre("\"offline\"", "\"offline\""));
  EXPECT_TRUE(offline());
}

TEST_F(NetworkMonitorTest, FlagOfAnotherWriterIsSwappedToo) {
  // Set by the watchdog: the monitor's next success clears it.
  app.state<ConnectionState>().is_offline = true;
  pass(true);
  EXPECT_THAT(phases(), ElementsAre("\"loading\""));
  EXPECT_EQ(reloads(), 1u);
  // Already set by another writer: two failures send nothing more.
  app.state<ConnectionState>().is_offline = true;
  pass(false);
  pass(false);
  EXPECT_THAT(phases(), ElementsAre("\"loading\""));
}

TEST_F(NetworkMonitorTest, MissingWebviewsAreSkipped) {
  backend->remove_webview("network-overlay");
  pass(false);
  pass(false);
  EXPECT_TRUE(offline());
  EXPECT_THAT(backend->calls_starting("webview_eval"), IsEmpty());

  backend->add_webview("network-overlay");
  backend->remove_webview("content");
  pass(true);
  EXPECT_FALSE(offline());
  EXPECT_THAT(phases(), ElementsAre("\"loading\""));
  EXPECT_THAT(backend->calls_starting("webview_reload"), IsEmpty());
}

TEST_F(NetworkMonitorTest, ErrorsAreDroppedAndTheMonitorGoesOn) {
  backend->fail("webview_eval", "", "eval refused");
  backend->fail("webview_show", "", "show refused");
  backend->fail("webview_reload", "", "reload refused");
  pass(false);
  pass(false);
  pass(true);
  pass(true);
  EXPECT_EQ(reloads(), 1u);
  EXPECT_EQ(runtime->sleeping(), 1u);
}

TEST_F(NetworkMonitorTest, ASlowProbeStretchesThePeriod) {
  set_probe_duration(2s);
  script_probes(3, true);
  runtime->advance(14s);
  // 3, then 3 + 2 + 3 = 8, then 13.
  EXPECT_EQ(probe_times(), (std::vector<std::chrono::nanoseconds>{3s, 8s, 13s}));
}

TEST_F(NetworkMonitorTest, EndsWhenMainIsGone) {
  pass(true);
  backend->remove_window("main");
  runtime->advance(3s);
  EXPECT_EQ(probes_made(), 1u);
  EXPECT_EQ(runtime->sleeping(), 0u);
  // A new main window does not bring this monitor back.
  make_main_window();
  runtime->advance(10s);
  EXPECT_EQ(probes_made(), 1u);
}

class ShowNetworkOverlayTest : public AppTest {};

TEST_F(ShowNetworkOverlayTest, EscapesThePhaseAsAScriptString) {
  make_main_window();
  show_network_overlay(app, "a\"b\\c");
  EXPECT_THAT(page_events("network-overlay", "pelnor:network-state"), ElementsAre("\"a\\\"b\\\\c\""));
}

}  // namespace
}  // namespace pelnor::test
