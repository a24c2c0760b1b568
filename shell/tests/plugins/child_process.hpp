// A child process for tests: argv-style start with piped standard input and
// output, bounded waits for a line or for the exit.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace plugins_test {

struct SpawnOptions {
  std::vector<std::string> argv;
  std::vector<std::string> extra_env;  // "NAME=value", added to (or replacing in) ours
  std::filesystem::path cwd;
  std::optional<uid_t> uid;            // switch to this uid and gid (needs root)
};

class ChildProcess {
 public:
  explicit ChildProcess(const SpawnOptions& options);
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();  // kills and reaps a child still running

  pid_t pid() const { return pid_; }
  // The next line of standard output (without "\n"), or nothing on time-out
  // or end of output.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);
  // Everything printed so far that has not been read as a line.
  std::string drain(std::chrono::milliseconds quiet);
  void close_stdin();
  // The exit code, or nothing when the child has not exited in time (or
  // was killed by a signal: then -signal).
  std::optional<int> wait(std::chrono::milliseconds timeout);
  void kill_hard();

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
  std::optional<int> status_;
};

}  // namespace plugins_test
