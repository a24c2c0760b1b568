/*
 * Non-blocking Unix stream socket helpers for the single-instance guard. Every wait goes through
 * wait_ready, which polls the socket until a Clock deadline, optionally alongside a wake
 * descriptor. send_all and recv_exact loop over non-blocking send and recv and call wait_ready on
 * EAGAIN. read_handover uses recv_exact to read a fixed-size header, take the body length from it,
 * and then read exactly that many bytes. listen_at and connect_to turn a path into a sockaddr_un
 * through address_of, which refuses paths that do not fit.
 */
#include "wsh/plugins/instance_socket.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace wsh::plugins::detail {

namespace {

std::string errno_text(int err) { return std::strerror(err); }

// ceil makes 0.2 ms left count as 1 ms rather than 0, which callers read as timed out. A passed
// deadline gives 0, and the clamp keeps the value within 0..60000 for poll's int argument.
int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

// Waits until fd is ready for events; false on time-out or wake.
Result<> wait_ready(int fd, short events, Clock::time_point deadline, int wake_fd) {
  for (;;) {
    const int timeout = remaining_ms(deadline);
    if (timeout == 0) return fail("timed out");
    pollfd fds[2] = {{fd, events, 0}, {wake_fd, POLLIN, 0}};
    // With wake_fd at -1 only the first entry is polled.
    const int r = ::poll(fds, wake_fd >= 0 ? 2 : 1, timeout);
    if (r < 0) {
      if (errno == EINTR) continue;
      return fail("poll: " + errno_text(errno));
    }
    if (r == 0) return fail("timed out");
    if (wake_fd >= 0 && fds[1].revents != 0) return fail("stopped");
    // POLLHUP and POLLERR count as ready, so the next send or recv reports the real error or end
    // of stream instead of waiting for the deadline. Other wake-ups loop.
    if (fds[0].revents & (events | POLLHUP | POLLERR)) return {};
  }
}

Result<sockaddr_un> address_of(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& p = path.native();
  // >= leaves room for the terminating NUL: a path exactly sizeof(sun_path) characters long is
  // refused.
  if (p.size() >= sizeof(addr.sun_path)) return fail("single-instance: socket path too long: " + p);
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return addr;
}

}  // namespace

Result<> send_all(int fd, std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that would end the
    // process.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A wake_fd of -1 means sends are bounded only by the deadline, never cut short by stop.
      if (auto ok = wait_ready(fd, POLLOUT, deadline, -1); !ok) return fail("send: " + ok.error());
      continue;
    }
    return fail("send: " + errno_text(errno));
  }
  return {};
}

Result<> recv_exact(int fd, void* out, std::size_t size, Clock::time_point deadline, int wake_fd) {
  auto* p = static_cast<char*>(out);
  while (size > 0) {
    const ssize_t n = ::recv(fd, p, size, MSG_DONTWAIT);
    if (n > 0) {
      p += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    // The peer closed before size bytes arrived.
    if (n == 0) return fail("end of stream");
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (auto ok = wait_ready(fd, POLLIN, deadline, wake_fd); !ok) return fail("recv: " + ok.error());
      continue;
    }
    return fail("recv: " + errno_text(errno));
  }
  return {};
}

Result<Handover> read_handover(int fd, Clock::time_point deadline, int wake_fd) {
  std::array<unsigned char, kHandoverHeaderBytes> header{};
  if (auto ok = recv_exact(fd, header.data(), header.size(), deadline, wake_fd); !ok) return fail(ok.error());
  // The body buffer is sized only from a length that decode_handover_length returned successfully.
  auto size = decode_handover_length(header);
  if (!size) return fail(size.error());
  std::string body(*size, '\0');
  // Header and body share one deadline, so the whole frame must arrive within it.
  if (auto ok = recv_exact(fd, body.data(), body.size(), deadline, wake_fd); !ok) return fail(ok.error());
  return decode_handover(body);
}

Result<uid_t> peer_uid(int fd) {
  // SO_PEERCRED is Linux-specific and reports the credentials the peer had when it connected or
  // listened.
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
    return fail("SO_PEERCRED: " + errno_text(errno));
  return cred.uid;
}

Result<UniqueFd> listen_at(const std::filesystem::path& path) {
  auto addr = address_of(path);
  if (!addr) return fail(addr.error());
  // ENOENT just means there was nothing to remove. unlink removes any non-directory entry at the
  // path.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return fail("single-instance: cannot remove stale " + path.string() + ": " + errno_text(errno));
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return fail("single-instance: socket: " + errno_text(errno));
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0)
    return fail("single-instance: bind " + path.string() + ": " + errno_text(errno));
  // With a backlog of 8, further connects on Linux can fail with EAGAIN, which connect_to counts
  // as no_listener.
  if (::listen(fd.get(), 8) != 0) return fail("single-instance: listen: " + errno_text(errno));
  return fd;
}

Result<UniqueFd> connect_to(const std::filesystem::path& path, bool& no_listener) {
  no_listener = false;
  auto addr = address_of(path);
  if (!addr) return fail(addr.error());
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return fail("single-instance: socket: " + errno_text(errno));
  for (;;) {
    // On a non-blocking Unix stream socket, connect completes or fails at once: EAGAIN here means
    // a full backlog, not a connection in progress.
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) return fd;
    if (errno == EINTR) continue;
    const int err = errno;
    no_listener = err == ENOENT || err == ECONNREFUSED || err == EAGAIN;
    return fail("single-instance: connect " + path.string() + ": " + errno_text(err));
  }
}

}  // namespace wsh::plugins::detail
