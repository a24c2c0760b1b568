// Unix stream socket pieces of the single-instance guard: bounded sends and
// reads, the peer's uid, listening and connecting at a path.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string_view>

#include "wsh/plugins/handover_message.hpp"
#include "wsh/plugins/unique_fd.hpp"
#include "wsh/types.hpp"

namespace wsh::plugins::detail {

using Clock = std::chrono::steady_clock;

// Sends all of data before deadline.
Result<> send_all(int fd, std::string_view data, Clock::time_point deadline);

// Reads exactly size bytes before deadline; fails early on end of stream or
// when wake_fd (if not -1) becomes readable.
Result<> recv_exact(int fd, void* out, std::size_t size, Clock::time_point deadline, int wake_fd = -1);

// Reads one frame and decodes it.
Result<Handover> read_handover(int fd, Clock::time_point deadline, int wake_fd = -1);

// The uid of the process at the other end (SO_PEERCRED).
Result<uid_t> peer_uid(int fd);

// Removes whatever is at path (a stale socket of a crashed instance; the
// caller holds the lock), then binds and listens there. Non-blocking.
Result<UniqueFd> listen_at(const std::filesystem::path& path);

// Connects to path. no_listener is set when nobody listens there (no
// socket file, refused, or backlog full), which the caller may retry.
Result<UniqueFd> connect_to(const std::filesystem::path& path, bool& no_listener);

}  // namespace wsh::plugins::detail
