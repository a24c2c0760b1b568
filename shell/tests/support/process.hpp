// Child processes for tests: spawned argv-style (no shell), always reaped,
// every wait bounded.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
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

// A test server in a temporary directory of its own, whose script writes
// its port into <dir>/port once it listens. Ending it stops the process and
// removes the directory.
class ServerProcess {
 public:
  // Makes the directory (named after tag), runs argv_for(dir) and waits at
  // most 30 s for the port.
  static wsh::Result<ServerProcess> start(
      std::string_view tag, const std::function<std::vector<std::string>(const std::filesystem::path&)>& argv_for);
  ServerProcess(ServerProcess&& other) noexcept;
  ServerProcess& operator=(ServerProcess&&) = delete;
  ~ServerProcess();

  const std::filesystem::path& dir() const { return dir_; }
  std::uint16_t port() const { return port_; }

 private:
  ServerProcess(std::filesystem::path dir, Process process, std::uint16_t port);
  std::filesystem::path dir_;
  Process process_;
  std::uint16_t port_;
};

// A loopback TCP port that nothing listens on right now.
wsh::Result<std::uint16_t> unused_port();

// A loopback port that takes connections into its backlog and never
// answers: a client of it hangs until its own time-out, as with a server
// that does not respond.
class SilentListener {
 public:
  static wsh::Result<SilentListener> start();
  SilentListener(SilentListener&& other) noexcept;
  SilentListener& operator=(SilentListener&&) = delete;
  ~SilentListener();
  std::uint16_t port() const { return port_; }

 private:
  SilentListener(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace pelnor::test
