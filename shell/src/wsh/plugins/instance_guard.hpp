// The single-instance guard's two roles. The first instance holds a flock on
// <dir>/lock for as long as it runs and listens on <dir>/socket; a later
// launch finds the lock taken and hands its command line over the socket.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "wsh/plugins/handover_message.hpp"
#include "wsh/plugins/unique_fd.hpp"
#include "wsh/types.hpp"

namespace wsh::plugins::detail {

inline constexpr const char* kLockFileName = "lock";
inline constexpr const char* kSocketFileName = "socket";

struct GuardTimings {
  // How long a connection may take to deliver its frame.
  std::chrono::milliseconds read_timeout{2000};
  // How long a later launch keeps trying to reach a lock holder that is
  // not listening yet (starting up) or going away (its lock then frees).
  std::chrono::milliseconds reach_timeout{5000};
  // How long a later launch waits for the acknowledgement.
  std::chrono::milliseconds ack_timeout{3000};
};

// The outcome of trying to become the running instance.
struct Claim {
  UniqueFd lock;             // held: this process is the running instance
  bool handed_over = false;  // the running instance took the message
};

// Takes the lock in dir, or hands message to the instance that holds it.
Result<Claim> claim_or_hand_over(const std::filesystem::path& dir, const Handover& message,
                                 const GuardTimings& timings = {});

// The running instance's listener: a background thread that accepts one
// connection at a time, drops peers of another uid and malformed or
// oversized frames, acknowledges a good frame and passes it on.
class InstanceListener {
 public:
  using OnMessage = std::function<void(Handover)>;

  static Result<std::unique_ptr<InstanceListener>> start(UniqueFd lock, const std::filesystem::path& dir,
                                                         OnMessage on_message, GuardTimings timings = {});
  // Stops listening, removes the socket and releases the lock. Idempotent.
  void stop();
  ~InstanceListener();

  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;

 private:
  InstanceListener() = default;
  void run();
  void serve(UniqueFd connection);

  UniqueFd lock_;
  UniqueFd listen_fd_;
  UniqueFd wake_read_, wake_write_;
  std::filesystem::path socket_path_;
  OnMessage on_message_;
  GuardTimings timings_;
  uid_t uid_ = 0;
  std::mutex stop_mutex_;
  bool stopped_ = false;
  std::thread thread_;
};

}  // namespace wsh::plugins::detail
