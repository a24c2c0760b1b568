// Child processes for tests: spawned argv-style (no shell), always reaped,
// every wait bounded.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "wsh/types.hpp"

namespace pelnor::test {

class Process {
 public:
  // Starts argv[0] (looked up in PATH) with the given arguments; standard
  // input is /dev/null, standard output and error are the test's own.
  static wsh::Result<Process> spawn(const std::vector<std::string>& argv);

  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  // Stops the process if it still runs (see stop()).
  ~Process();

  pid_t pid() const;
  // True while the process has not exited.
  bool running();
  // Waits at most `timeout` for the exit; its status as waitpid gives it, or
  // an error on time-out (the process is left running).
  wsh::Result<int> wait(std::chrono::milliseconds timeout);
  // SIGTERM, then SIGKILL if it is still there after `grace`; always reaped.
  void stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

 private:
  explicit Process(pid_t pid);
  pid_t pid_ = -1;
  bool reaped_ = true;
  int status_ = 0;
};

// Runs argv to its end, at most `timeout`; the exit code (128 + signal when
// killed by one).
wsh::Result<int> run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout);

// A loopback TCP port that nothing listens on right now.
wsh::Result<std::uint16_t> unused_port();

}  // namespace pelnor::test
