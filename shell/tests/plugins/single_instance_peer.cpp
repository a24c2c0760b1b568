// A minimal application around the single-instance guard, for tests that
// need two real processes. Usage: single_instance_peer <identifier> [args...]
// It prints "READY" once it is the running instance, one JSON line
// {"args": [...], "cwd": "..."} for every launch handed to it, and stops
// (Exit run event, then "STOPPED") when its standard input closes or after
// 60 seconds. A later launch exits 0 inside the guard's setup.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "wsh/app.hpp"
#include "wsh/plugins/plugins.hpp"
#include "wsh/runtime.hpp"

namespace {

std::mutex out_mutex;

void say(const std::string& line) {
  std::lock_guard lock(out_mutex);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void wait_for_stdin_close(std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  char buf[256];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return;
    if (::read(STDIN_FILENO, buf, sizeof buf) <= 0) return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <identifier> [args...]\n", argv[0]);
    return 2;
  }
  auto context = std::make_shared<wsh::Context>();
  context->config.identifier = argv[1];
  auto core = std::make_shared<wsh::AppCore>();
  core->runtime = wsh::make_thread_pool_runtime(2);
  core->context = context;
  wsh::AppHandle app(core);

  auto plugin = wsh::plugins::single_instance([](const wsh::AppHandle&, std::vector<std::string> args, std::string cwd) {
    say(nlohmann::json{{"args", args}, {"cwd", cwd}}.dump());
  });
  if (auto ok = plugin.setup(app); !ok) {
    say("ERROR " + ok.error());
    return 101;
  }
  say("READY");
  wait_for_stdin_close(std::chrono::seconds(60));
  plugin.on_run_event(app, wsh::RunEvent{wsh::RunEventKind::Exit, 0, false});
  core->runtime->shutdown();
  say("STOPPED");
  return 0;
}
