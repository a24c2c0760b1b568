/*
 * Wraps POSIX child processes for tests. Process spawns with posix_spawnp, polls with waitpid and
 * escalates from SIGTERM to SIGKILL. Moving a Process hands its pid over, so only one object
 * signals and reaps it. run waits for a process to finish and turns the waitpid status into an
 * exit code. ServerProcess pairs a Process with a private temporary directory and waits for the
 * port file; the socket helpers bind loopback ports chosen by the kernel.
 */
#include "process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>
#include <utility>

extern char** environ;

namespace pelnor::test {

wsh::Result<Process> Process::spawn(const std::vector<std::string>& argv) {
  if (argv.empty()) return wsh::fail("empty argv");
  std::vector<char*> args;
  // posix_spawnp takes non-const char pointers; the argv strings outlive the call, and the list
  // must end with a null pointer.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only descriptor 0 is redirected; the child inherits descriptors 1 and 2.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp reports failure through its return value, not errno, hence strerror(rc).
  if (rc != 0) return wsh::fail("could not start " + argv[0] + ": " + std::strerror(rc));
  return Process(pid);
}

Process::Process(pid_t pid) : pid_(pid), reaped_(false) {}

Process::Process(Process&& other) noexcept
    : pid_(other.pid_), reaped_(other.reaped_), status_(other.status_) {
  other.pid_ = -1;
  // Marking the source as reaped makes its destructor's stop() return at once instead of
  // signalling a pid it no longer owns.
  other.reaped_ = true;
}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    // The process this object already held is stopped and reaped before it takes over the other
    // one's.
    stop();
    pid_ = other.pid_;
    reaped_ = other.reaped_;
    status_ = other.status_;
    other.pid_ = -1;
    other.reaped_ = true;
  }
  return *this;
}

Process::~Process() { stop(); }

pid_t Process::pid() const { return pid_; }

bool Process::running() {
  if (reaped_) return false;
  int status = 0;
  const pid_t r = waitpid(pid_, &status, WNOHANG);
  // ECHILD means there is no child left to wait for; it is treated as an exit, with the status
  // left at 0.
  if (r == pid_ || (r < 0 && errno == ECHILD)) {
    reaped_ = true;
    status_ = status;
    return false;
  }
  return true;
}

wsh::Result<int> Process::wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Polls every 5 ms; status_ is the raw waitpid status, and only run decodes it.
  while (running()) {
    if (std::chrono::steady_clock::now() >= deadline) return wsh::fail("process did not exit in time");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status_;
}

void Process::stop(std::chrono::milliseconds grace) {
  if (!running()) return;
  kill(pid_, SIGTERM);
  // wait succeeds only once the child has exited and been reaped, so nothing more is needed.
  if (wait(grace)) return;
  kill(pid_, SIGKILL);
  int status = 0;
  // A blocking wait after SIGKILL ensures the child is reaped and no zombie is left.
  waitpid(pid_, &status, 0);
  reaped_ = true;
  status_ = status;
}

wsh::Result<int> run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  auto p = Process::spawn(argv);
  if (!p) return wsh::fail(p.error());
  auto status = p->wait(timeout);
  if (!status) {
    p->stop(std::chrono::milliseconds(500));
    return wsh::fail(argv[0] + " did not finish in time");
  }
  if (WIFEXITED(*status)) return WEXITSTATUS(*status);
  // A death by signal maps as shells do it, e.g. SIGKILL (9) gives 137.
  if (WIFSIGNALED(*status)) return 128 + WTERMSIG(*status);
  return *status;
}

wsh::Result<ServerProcess> ServerProcess::start(
    std::string_view tag, const std::function<std::vector<std::string>(const std::filesystem::path&)>& argv_for) {
  namespace fs = std::filesystem;
  std::string pattern = (fs::temp_directory_path() / (std::string(tag) + ".XXXXXX")).string();
  // mkdtemp replaces the XXXXXX in the buffer in place, so pattern then holds the created path.
  if (!mkdtemp(pattern.data())) return wsh::fail("could not make a temporary directory");
  const fs::path dir = pattern;
  std::error_code ec;
  auto process = Process::spawn(argv_for(dir));
  if (!process) {
    fs::remove_all(dir, ec);
    return wsh::fail(process.error());
  }
  // Generous: on a loaded machine Python takes its time to start.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The loop ends early if the child exits, so a script that crashes fails at once rather than
  // after 30 s.
  while (std::chrono::steady_clock::now() < deadline && process->running()) {
    int port = 0;
    // An empty or half-written file fails the read and is retried; only values from 1 to 65535
    // count as a port.
    if (std::ifstream in(dir / "port"); in >> port && port > 0 && port < 65536)
      return ServerProcess(dir, std::move(*process), static_cast<std::uint16_t>(port));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  process->stop();
  fs::remove_all(dir, ec);
  return wsh::fail(std::string(tag) + " did not start listening");
}

ServerProcess::ServerProcess(std::filesystem::path dir, Process process, std::uint16_t port)
    : dir_(std::move(dir)), process_(std::move(process)), port_(port) {}

ServerProcess::ServerProcess(ServerProcess&& other) noexcept
    : dir_(std::exchange(other.dir_, {})), process_(std::move(other.process_)), port_(other.port_) {}

ServerProcess::~ServerProcess() {
  if (dir_.empty()) return;  // moved from
  // The child is stopped before the directory is removed, so it is no longer writing into it.
  process_.stop();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

namespace {

// A TCP socket bound to a free loopback port; the port in *port.
wsh::Result<int> bound_loopback_socket(std::uint16_t* port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return wsh::fail(std::string("socket: ") + std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname then reads back into addr.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // errno is saved before close, which could overwrite it.
    const int e = errno;
    close(fd);
    return wsh::fail(std::string("bind: ") + std::strerror(e));
  }
  *port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

wsh::Result<std::uint16_t> unused_port() {
  std::uint16_t port = 0;
  auto fd = bound_loopback_socket(&port);
  if (!fd) return wsh::fail(fd.error());
  close(*fd);  // bound but never listening: a connect is refused
  return port;
}

wsh::Result<SilentListener> SilentListener::start() {
  std::uint16_t port = 0;
  auto fd = bound_loopback_socket(&port);
  if (!fd) return wsh::fail(fd.error());
  // accept is never called, so incoming connections stay queued in a backlog of 64.
  if (listen(*fd, 64) != 0) {
    const int e = errno;
    close(*fd);
    return wsh::fail(std::string("listen: ") + std::strerror(e));
  }
  return SilentListener(*fd, port);
}

SilentListener::SilentListener(SilentListener&& other) noexcept : fd_(other.fd_), port_(other.port_) {
  // The source gives up its descriptor, so only this object closes it.
  other.fd_ = -1;
}

SilentListener::~SilentListener() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace pelnor::test
