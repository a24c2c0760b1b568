// check_network with the real probe against the HTTPS stand-in of the
// service on loopback. Runs inside the hermetic environment only, where
// pelnor.ru resolves to 127.0.0.1 and the test CA is trusted.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <random>
#include <thread>

#include <gmock/gmock.h>

#include "lib/commands.hpp"
#include "lib/state.hpp"
#include "support/fake_backend.hpp"
#include "support/test_app.hpp"

// Passed to posix_spawnp so the spawned service inherits this process's environment.
extern char** environ;

namespace pelnor::test {
namespace {

using namespace std::chrono_literals;

class RealProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The variable is only tested for presence; without it the whole fixture is skipped.
    if (!std::getenv("PELNOR_TEST_CA_DIR")) GTEST_SKIP() << "needs the hermetic test environment";
    std::random_device rd;
    // A random suffix keeps concurrent runs from sharing one directory.
    dir_ = std::filesystem::temp_directory_path() / ("pelnor-real-probe-" + std::to_string(rd()));
    std::filesystem::create_directories(dir_);
    const std::string ready = (dir_ / "ready").string();
    down_ = dir_ / "down";
    const std::string down = down_.string();
    // Port 0 leaves the choice to the service, which reports the port through the ready file; the
    // down file is written later by the test.
    std::vector<std::string> args = {"python3", PELNOR_FAKE_SERVICE, "--host", "127.0.0.1", "--port", "0",
                                     "--ready-file", ready, "--down-file", down};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ASSERT_EQ(posix_spawnp(&pid_, "python3", nullptr, nullptr, argv.data(), environ), 0);

    // Polls every 20 ms for up to 20 s; a missing, empty or unparsable file resets port_ to 0 and
    // the loop tries again.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (port_ == 0 && std::chrono::steady_clock::now() < deadline) {
      std::ifstream in(ready);
      if (!(in >> port_)) port_ = 0;
      if (port_ == 0) std::this_thread::sleep_for(20ms);
    }
    ASSERT_NE(port_, 0) << "the fake service did not start";

    // A real two-thread runtime and the fake backend, so check_network runs its probe on a worker
    // thread.
    runtime_ = wsh::make_thread_pool_runtime(2);
    auto core = std::make_shared<wsh::AppCore>();
    core->backend = backend_;
    core->runtime = runtime_;
    core->context = test_context();
    core->state.manage(std::make_shared<ConnectionState>());
    app_.emplace(core);
  }

  void TearDown() override {
    // The runtime is shut down before the service is sent SIGTERM, then waitpid reaps the child;
    // each step is guarded, since SetUp may have stopped early.
    if (runtime_) runtime_->shutdown();
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

  // check_network through the command handler, on the real runtime.
  Answer check(const std::string& path) {
    // The callback holds the promise by shared_ptr, so the promise outlives this frame if the
    // answer arrives late.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    wsh::InvokeCall call(*app_, "check_network", {{"url", "https://pelnor.ru:" + std::to_string(port_) + path}},
                         wsh::Webview(app_->core(), "splash"), "pelnor-app://localhost/", true,
                         [promise](bool ok, nlohmann::json value) { promise->set_value({ok, std::move(value)}); });
    wsh::dispatch_command({}, handle_invoke, std::move(call));
    // After 30 s without an answer the check is reported as a failure and {false, "timeout"} is
    // returned.
    if (future.wait_for(30s) != std::future_status::ready) {
      ADD_FAILURE() << "no answer for " << path;
      return {false, "timeout"};
    }
    return future.get();
  }

  std::filesystem::path dir_, down_;
  pid_t pid_ = 0;
  int port_ = 0;
  std::shared_ptr<FakeBackend> backend_ = std::make_shared<FakeBackend>();
  std::shared_ptr<wsh::Runtime> runtime_;
  std::optional<wsh::AppHandle> app_;
};

TEST_F(RealProbeTest, CheckNetworkAnswersWhatTheServiceLooksLike) {
  struct Case {
    const char* path;
    bool online;
  };
  // Each case checks that the command succeeded and that its value equals the expected online
  // flag; "/size/32768" must be online while "/size/32767" must not.
  for (const auto& c : {Case{"/", true}, Case{"/size/32768", true}, Case{"/size/32767", false},
                        Case{"/upper", false}, Case{"/status/404", false}, Case{"/redirect/3", true}}) {
    const auto answer = check(c.path);
    EXPECT_TRUE(answer.ok) << c.path << ": " << answer.value;
    EXPECT_EQ(answer.value, c.online) << c.path;
  }
  // With "503" in the down file, "/" must report offline; once the file is removed, "/" must
  // report online again.
  std::ofstream(down_) << "503";
  EXPECT_EQ(check("/").value, false);
  std::filesystem::remove(down_);
  EXPECT_EQ(check("/").value, true);
}

}  // namespace
}  // namespace pelnor::test
