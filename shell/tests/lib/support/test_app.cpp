/*
 * Builds the application that tests drive: a shared core wired to a FakeBackend, a VirtualRuntime,
 * a fixed test context and four managed state records. SetUp gives each test a random temporary
 * data directory and swaps the network probe for a scripted one. That probe records each URL and
 * its virtual start time, then hands out queued outcomes. TearDown removes that probe, shuts the
 * runtime down and drops backend handlers before deleting the directory. invoke sends a command
 * through dispatch_command and then drains the runtime with run_ready, so a command that does not
 * wait on the virtual clock has answered by the time invoke returns. call wraps invoke and fails
 * the test when no answer came.
 */
#include "support/test_app.hpp"

#include <array>
#include <random>

#include "lib/commands.hpp"
#include "lib/probe.hpp"
#include "lib/state.hpp"

namespace pelnor::test {

namespace {

// The state records are registered on the core before any handle exists, so commands dispatched
// later through the handle can look them up.
std::shared_ptr<wsh::AppCore> make_core(std::shared_ptr<FakeBackend> backend, std::shared_ptr<VirtualRuntime> runtime) {
  auto core = std::make_shared<wsh::AppCore>();
  core->backend = std::move(backend);
  core->runtime = std::move(runtime);
  core->context = test_context();
  core->state.manage(std::make_shared<ControlState>());
  core->state.manage(std::make_shared<ConnectionState>());
  core->state.manage(std::make_shared<ForceQuitState>());
  core->state.manage(std::make_shared<NavigationState>());
  return core;
}

}  // namespace

// Returns a new Context on each call, with package version 1.0.3 and a 2x2 default window icon
// built from kIcon.
std::shared_ptr<const wsh::Context> test_context() {
  static constexpr std::array<std::uint8_t, 16> kIcon{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 1, 2, 3, 4};
  auto context = std::make_shared<wsh::Context>();
  context->package_info.name = "pelnor";
  context->package_info.version = wsh::SemVer{1, 0, 3, {}, {}};
  context->default_window_icon = wsh::Image{2, 2, kIcon};
  return context;
}

// Members are built in declaration order (backend, runtime, then app), so make_core receives
// pointers that are already initialized, and the fixture keeps its own references next to the
// core's.
AppTest::AppTest()
    : backend(std::make_shared<FakeBackend>()),
      runtime(std::make_shared<VirtualRuntime>()),
      app(make_core(backend, runtime)) {}

void AppTest::SetUp() {
  std::random_device rd;
  // Two random draws make a clash between concurrent test runs unlikely. The data directory sits
  // one level below the random directory, which is why TearDown removes data_dir.parent_path().
  data_dir = std::filesystem::temp_directory_path() /
             ("pelnor-lib-test-" + std::to_string(rd()) + "-" + std::to_string(rd())) / "com.pelnor.desktop";
  backend->set_app_data_dir(data_dir);

  // The fixture outlives every task: TearDown drops them first.
  pelnor::testing::replace_probe([this](wsh::url::Url url) -> asio::awaitable<bool> {
    // The URL and time are recorded before any sleep, so probe_times holds when each probe began,
    // not when it ended.
    probe_.urls.push_back(url.href());
    probe_.times.push_back(runtime->now());
    // With a zero duration the probe never suspends on the clock, so it finishes within the same
    // run_ready.
    if (probe_.duration.count() > 0) co_await runtime->sleep(probe_.duration);
    if (probe_.outcomes.empty()) {
      ADD_FAILURE() << "a probe ran with no outcome scripted";
      co_return false;
    }
    const bool outcome = probe_.outcomes.front();
    probe_.outcomes.pop_front();
    co_return outcome;
  });
}

void AppTest::TearDown() {
  // The probe lambda captures this, so it is removed first and no later probe can reach a fixture
  // that is being torn down.
  pelnor::testing::replace_probe(nullptr);
  // Tasks and handlers hold application handles; dropping them here breaks
  // the cycles through the backend and the runtime.
  runtime->shutdown();
  backend->drop_handlers();
  std::error_code ec;
  // The error_code overload keeps a missing or half-removed directory from throwing during
  // teardown.
  std::filesystem::remove_all(data_dir.parent_path(), ec);
}

void AppTest::make_main_window(wsh::PhysicalSize inner, double scale) {
  // Four webviews are attached to the window "main"; invoke uses the "sidebar-toggle" one by
  // default.
  backend->add_window("main", inner, scale);
  for (const char* label : {"content", "network-overlay", "update-overlay", "sidebar-toggle"})
    backend->add_webview(label, "main");
}

std::shared_ptr<std::optional<Answer>> AppTest::invoke(const std::string& command, nlohmann::json args,
                                                       bool from_app_page, const std::string& webview) {
  // The answer is held in a shared pointer because a command that waits on the virtual clock calls
  // back after invoke has returned; the test then sees the answer fill in after runtime->advance.
  auto answer = std::make_shared<std::optional<Answer>>();
  // An app-page call gets an app-scheme origin that names the webview; any other call gets a fixed
  // outside https origin.
  wsh::InvokeCall invocation(app, command, std::move(args), wsh::Webview(app.core(), webview),
                             from_app_page ? "pelnor-app://localhost/" + webview : "https://pelnor.ru/",
                             from_app_page, [answer](bool ok, nlohmann::json value) {
                               *answer = Answer{ok, std::move(value)};
                             });
  // The window shell's own dispatch, as the bridge uses it.
  wsh::dispatch_command({}, handle_invoke, std::move(invocation));
  // The virtual runtime runs nothing on its own, so without this a command that runs as a task
  // would not even have started.
  runtime->run_ready();
  return answer;
}

Answer AppTest::call(const std::string& command, nlohmann::json args) {
  auto answer = invoke(command, std::move(args));
  // An empty optional means the command is still waiting, for example on a virtual sleep; such
  // commands need invoke followed by runtime->advance.
  if (!answer->has_value()) {
    ADD_FAILURE() << command << " was not answered";
    return {false, "no answer"};
  }
  return **answer;
}

void AppTest::script_probes(std::initializer_list<bool> outcomes) {
  probe_.outcomes.insert(probe_.outcomes.end(), outcomes.begin(), outcomes.end());
}

void AppTest::script_probes(std::size_t count, bool outcome) { probe_.outcomes.insert(probe_.outcomes.end(), count, outcome); }

std::vector<std::string> AppTest::page_events(const std::string& webview, const std::string& name) const {
  std::vector<std::string> out;
  auto v = backend->webview(webview);
  // An unknown webview yields no events instead of failing.
  if (!v) return out;
  // Only scripts of the form dispatchEvent(new CustomEvent('<name>', { detail: X })); match, and X
  // alone is returned. The 5 subtracted below is the length of the suffix " }));". For a script
  // ending "{ detail: 1 }));", the result is "1".
  const std::string prefix = "window.dispatchEvent(new CustomEvent('" + name + "', { detail: ";
  for (const auto& script : v->scripts)
    if (script.starts_with(prefix) && script.ends_with(" }));"))
      out.push_back(script.substr(prefix.size(), script.size() - prefix.size() - 5));
  return out;
}

}  // namespace pelnor::test
