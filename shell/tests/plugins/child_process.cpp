/*
 * Starts a test child with fork and execve, wiring pipes to its standard input and output. Tests
 * can then read its output line by line, drain it, close its input and reap it within time limits.
 * The constructor leaves the parent holding the write end of stdin and a non-blocking read end of
 * stdout. read_line and drain share buffer_, so drain returns only text that read_line has not yet
 * taken as a line. wait caches the exit status in status_; kill_hard and the destructor check it
 * before waiting again.
 */
#include "child_process.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <utility>

// POSIX leaves the declaration of environ to the program that uses it.
extern char** environ;

namespace plugins_test {

namespace {

std::vector<std::string> merged_env(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    // The name keeps its '=', so an extra "PATH=..." does not also replace "PATHEXT=...". An entry
    // with no '=' makes find return npos, and npos+1 wraps to 0. The name is then empty, every
    // extra entry starts with it, and such an entry is dropped whenever extra is non-empty.
    const auto name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const auto& x : extra) replaced = replaced || x.starts_with(name);
    if (!replaced) env.push_back(entry);
  }
  // The extra entries go after the inherited ones.
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// Returns pointers into the strings' buffers, ended by nullptr as execve needs. The strings must
// outlive the result and must not be resized.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

ChildProcess::ChildProcess(const SpawnOptions& options) {
  // Everything exec needs is built before fork, because after fork the child keeps to
  // async-signal-safe calls and does not allocate.
  auto argv_strings = options.argv;
  auto env_strings = merged_env(options.extra_env);
  auto argv = pointers(argv_strings);
  auto envp = pointers(env_strings);
  const std::string cwd = options.cwd.empty() ? std::string() : options.cwd.string();

  int in_pipe[2], out_pipe[2];
  // O_CLOEXEC keeps the original pipe descriptors out of the executed program. The copies dup2
  // makes on 0 and 1 do not carry that flag, so they stay open.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    // Only async-signal-safe calls from here to exec.
    ::dup2(in_pipe[0], STDIN_FILENO);
    ::dup2(out_pipe[1], STDOUT_FILENO);
    // Exit code 126 marks a failed chdir or identity switch in the child, and 127 a failed execve;
    // the tests check for these two codes.
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    if (options.uid) {
      const gid_t gid = static_cast<gid_t>(*options.uid);
      // The gid is set to the same number as the uid. setgroups clears the supplementary groups
      // first, and the gid is changed before the uid because dropping the uid first removes the
      // right to change the gid.
      if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 ||
          ::setresuid(*options.uid, *options.uid, *options.uid) != 0)
        ::_exit(126);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  in_ = in_pipe[1];
  // Only the stdout end is made non-blocking, so a read after poll cannot hang; the stdin write
  // end stays blocking.
  out_ = out_pipe[0];
  ::fcntl(out_, F_SETFL, O_NONBLOCK);
}

ChildProcess::~ChildProcess() {
  close_stdin();
  if (!status_ && pid_ > 0) {
    // A child that has not exited within three seconds of losing its stdin is killed and reaped.
    if (!wait(std::chrono::milliseconds(3000))) kill_hard();
  }
  if (out_ >= 0) ::close(out_);
}

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Lines already buffered are returned before any read, so one is still returned after the
    // deadline has passed.
    if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd fd{out_, POLLIN, 0};
    // A poll time-out or error loops back to recompute the time left, and that ends the loop once
    // it reaches zero.
    if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(out_, buf, sizeof buf);
    // A read of 0 bytes means end of output; a partial line still in buffer_ is left for drain.
    if (n == 0) return std::nullopt;
    if (n > 0) buffer_.append(buf, static_cast<std::size_t>(n));
  }
}

std::string ChildProcess::drain(std::chrono::milliseconds quiet) {
  for (;;) {
    pollfd fd{out_, POLLIN, 0};
    // drain stops after quiet ms with nothing to read, so it always waits at least that long; at
    // end of output, read returns 0 and the loop stops.
    if (::poll(&fd, 1, static_cast<int>(quiet.count())) <= 0) break;
    char buf[4096];
    const ssize_t n = ::read(out_, buf, sizeof buf);
    if (n <= 0) break;
    buffer_.append(buf, static_cast<std::size_t>(n));
  }
  // Hands over the whole buffer and leaves it empty.
  return std::exchange(buffer_, {});
}

void ChildProcess::close_stdin() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // A death by signal becomes the negative signal number, so SIGKILL gives -9.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
      return status_;
    }
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    // waitpid is polled with WNOHANG every 10 ms instead of blocking, so the time limit holds.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void ChildProcess::kill_hard() {
  if (status_ || pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  // Reaping here sets status_, so the destructor does not wait again.
  wait(std::chrono::milliseconds(5000));
}

}  // namespace plugins_test
