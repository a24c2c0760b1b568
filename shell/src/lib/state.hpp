// The four records the Desktop shell shares between its handlers, commands
// and background tasks. They live as long as the application; every field is
// atomic, so nothing here takes a lock.
#pragma once

#include <atomic>
#include <cstdint>

namespace pelnor {

// Whether the control capsule is expanded; read by every layout pass.
struct ControlState {
  std::atomic<bool> is_expanded{false};
};

// Whether the shell has marked the connection to the service lost.
struct ConnectionState {
  std::atomic<bool> is_offline{false};
};

// Set by the tray's quit item only; from then on "main" may close.
struct ForceQuitState {
  std::atomic<bool> quit_requested{false};
};

// Advanced by page loads in "content"; a watchdog acts only while it still
// holds the value it was armed with.
struct NavigationState {
  std::atomic<std::uint64_t> generation{0};
};

}  // namespace pelnor
