/*
 * Decides whether this process becomes the running instance or passes its message to the one that
 * is. claim_or_hand_over opens the lock file and loops. If flock succeeds it returns the held
 * lock; otherwise it tries to deliver the encoded Handover through the socket, retrying every 50
 * ms until reach_timeout. The winner passes that lock to InstanceListener::start, which binds the
 * socket and runs a poll loop on its own thread. stop wakes that thread through a pipe and joins
 * it, removes the socket, and only then releases the lock.
 */
#include "wsh/plugins/instance_guard.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "wsh/plugins/instance_socket.hpp"

namespace wsh::plugins::detail {

namespace {

std::string errno_text(int err) { return std::strerror(err); }

// One attempt to deliver message to the lock holder. no_listener: nobody
// listens (yet or any more), worth another try.
Result<> hand_over_once(const std::filesystem::path& socket_path, const std::string& frame,
                        const GuardTimings& timings, bool& no_listener) {
  // connect_to fills no_listener for the caller.
  auto fd = connect_to(socket_path, no_listener);
  if (!fd) return fail(fd.error());
  // The directory is ours alone, so only we (or root) can listen there;
  // check anyway before handing over the command line.
  auto uid = peer_uid(fd->get());
  if (!uid) return fail(uid.error());
  // Root is accepted here as well as this user, unlike serve on the listening side.
  if (*uid != ::geteuid() && *uid != 0) return fail("single-instance: the listener runs as another user");
  if (auto ok = send_all(fd->get(), frame, Clock::now() + timings.ack_timeout); !ok)
    return fail("single-instance: " + ok.error());
  char ack = 0;
  // The send and the receive each get their own ack_timeout from their start, so one attempt can
  // wait up to about twice ack_timeout.
  if (auto ok = recv_exact(fd->get(), &ack, 1, Clock::now() + timings.ack_timeout); !ok)
    return fail("single-instance: no acknowledgement from the running instance: " + ok.error());
  if (ack != kHandoverAck) return fail("single-instance: unexpected acknowledgement from the running instance");
  return {};
}

}  // namespace

Result<Claim> claim_or_hand_over(const std::filesystem::path& dir, const Handover& message,
                                 const GuardTimings& timings) {
  const auto lock_path = dir / kLockFileName;
  // O_NOFOLLOW refuses a symlink at the lock path, and O_CREAT lets the first launch make the
  // file. Its contents are never used, only the flock on it.
  UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) return fail("single-instance: cannot open " + lock_path.string() + ": " + errno_text(errno));

  // The frame is encoded once and reused by every attempt.
  const std::string frame = encode_handover(message);
  const auto socket_path = dir / kSocketFileName;
  // A single deadline covers the whole loop, not each attempt.
  const auto give_up = Clock::now() + timings.reach_timeout;
  std::string last_error;
  for (;;) {
    // LOCK_NB never blocks. The holder's flock goes away when its descriptor closes, including on
    // a crash, so a later pass of this loop can take the lock from an instance that has exited.
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) return Claim{std::move(lock), false};
    if (errno != EWOULDBLOCK && errno != EINTR)
      return fail("single-instance: cannot lock " + lock_path.string() + ": " + errno_text(errno));

    bool no_listener = false;
    auto sent = hand_over_once(socket_path, frame, timings, no_listener);
    // An empty UniqueFd with handed_over set: another process is the running instance and took the
    // message.
    if (sent) return Claim{UniqueFd(), true};
    last_error = sent.error();
    // Every failed attempt is retried until give_up, whatever its cause. With the default 5000 ms
    // and the 50 ms pause, that is at most about 100 attempts, fewer when attempts themselves take
    // time.
    if (Clock::now() >= give_up)
      return fail("single-instance: another instance holds the lock but cannot be reached: " + last_error);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

Result<std::unique_ptr<InstanceListener>> InstanceListener::start(UniqueFd lock, const std::filesystem::path& dir,
                                                                  OnMessage on_message, GuardTimings timings) {
  // The constructor is private, so make_unique cannot reach it.
  std::unique_ptr<InstanceListener> self(new InstanceListener());
  self->lock_ = std::move(lock);
  self->socket_path_ = dir / kSocketFileName;
  self->on_message_ = std::move(on_message);
  self->timings_ = timings;
  self->uid_ = ::geteuid();

  // Holding the lock means any socket already there is a crashed
  // instance's leftover: listen_at replaces it.
  auto fd = listen_at(self->socket_path_);
  if (!fd) return fail(fd.error());
  self->listen_fd_ = std::move(*fd);

  int pipe_fds[2];
  // The pipe is the wake channel for run and read_handover. O_NONBLOCK keeps stop's single-byte
  // write from ever blocking.
  if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0)
    return fail("single-instance: pipe: " + errno_text(errno));
  self->wake_read_.reset(pipe_fds[0]);
  self->wake_write_.reset(pipe_fds[1]);

  // The thread starts last, after every field it reads is set. The raw pointer stays valid because
  // the destructor calls stop, which joins the thread.
  self->thread_ = std::thread([raw = self.get()] { raw->run(); });
  return self;
}

void InstanceListener::run() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_.get(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
    // The one-second timeout only makes the loop poll again; stopping arrives through fds[1].
    const int r = ::poll(fds, 2, 1000);
    if (r < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Any event on the wake pipe ends the thread. It is checked before accept, so a pending
    // connection is not served once stop has begun.
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    // A failed accept, for example when the peer already left, gives an invalid descriptor and is
    // skipped.
    UniqueFd connection(::accept4(listen_fd_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (connection) serve(std::move(connection));
  }
}

void InstanceListener::serve(UniqueFd connection) {
  auto uid = peer_uid(connection.get());
  // Only the same effective uid is served; a root peer or a failed lookup drops the connection
  // without reply.
  if (!uid || *uid != uid_) return;
  // Passing wake_read_ lets stop cut short a slow sender instead of waiting up to read_timeout.
  auto message = read_handover(connection.get(), Clock::now() + timings_.read_timeout, wake_read_.get());
  if (!message) return;
  const char ack = kHandoverAck;
  (void)send_all(connection.get(), std::string_view(&ack, 1), Clock::now() + timings_.read_timeout);
  // The connection is closed before the callback, so the sender is released even if on_message_
  // runs long.
  connection.reset();
  if (on_message_) on_message_(std::move(*message));
}

void InstanceListener::stop() {
  // The mutex serialises concurrent stop calls, and stopped_ makes later calls, such as the
  // destructor's, return at once.
  std::lock_guard guard(stop_mutex_);
  if (stopped_) return;
  stopped_ = true;
  const char byte = 1;
  (void)!::write(wake_write_.get(), &byte, 1);
  // Joining before listen_fd_ is reset keeps the thread from polling a closed descriptor.
  if (thread_.joinable()) thread_.join();
  listen_fd_.reset();
  // Remove the socket before the lock goes, so a later launch never finds
  // our socket under a free lock.
  ::unlink(socket_path_.c_str());
  lock_.reset();
}

InstanceListener::~InstanceListener() { stop(); }

}  // namespace wsh::plugins::detail
