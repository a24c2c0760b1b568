// An application handle over the recording backend and the virtual-clock
// runtime, with the four managed records, for tests of the shell's logic.
#pragma once

#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/fake_backend.hpp"
#include "support/virtual_runtime.hpp"
#include "wsh/app.hpp"

namespace pelnor::test {

// The answer a command call got, once it has one.
struct Answer {
  bool ok = false;
  nlohmann::json value;
};

class AppTest : public ::testing::Test {
 protected:
  AppTest();
  void SetUp() override;
  void TearDown() override;

  // Builds the main window's webviews as open_main_window leaves them, on
  // a window of the given geometry.
  void make_main_window(wsh::PhysicalSize inner = {1040, 680}, double scale = 1.0);

  // Sends a command through handle_invoke as the given page would and
  // runs the runtime until nothing is ready; the answer, if any came.
  std::shared_ptr<std::optional<Answer>> invoke(const std::string& command, nlohmann::json args = nlohmann::json::object(),
                                                bool from_app_page = true, const std::string& webview = "sidebar-toggle");
  // The same, expecting an answer.
  Answer call(const std::string& command, nlohmann::json args = nlohmann::json::object());

  // Probe outcomes handed out in order to every probe; a probe with none
  // left is a test failure and answers false. Each probe takes
  // probe_duration on the virtual clock.
  void script_probes(std::initializer_list<bool> outcomes);
  void script_probes(std::size_t count, bool outcome);
  void set_probe_duration(std::chrono::nanoseconds d) { probe_.duration = d; }
  std::size_t probes_made() const { return probe_.urls.size(); }
  // The URLs probed, and the virtual time each probe began.
  const std::vector<std::string>& probed_urls() const { return probe_.urls; }
  const std::vector<std::chrono::nanoseconds>& probe_times() const { return probe_.times; }

  // Evaluated scripts of a webview that raise the page event name.
  std::vector<std::string> page_events(const std::string& webview, const std::string& name) const;

  std::shared_ptr<FakeBackend> backend;
  std::shared_ptr<VirtualRuntime> runtime;
  wsh::AppHandle app;
  std::filesystem::path data_dir;

 private:
  struct ScriptedProbe {
    std::deque<bool> outcomes;
    std::chrono::nanoseconds duration{0};
    std::vector<std::string> urls;
    std::vector<std::chrono::nanoseconds> times;
  };
  ScriptedProbe probe_;
};

// The context the tests give the application: version 1.0.3 and a 2×2 icon.
std::shared_ptr<const wsh::Context> test_context();

}  // namespace pelnor::test
