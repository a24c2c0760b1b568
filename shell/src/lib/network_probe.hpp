// The reachability probe: one GET of a URL on a client of its own, judged by
// the answer's status and body.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <asio/awaitable.hpp>

#include "wsh/url/url.hpp"

namespace pelnor {

// The whole exchange, from connecting to the body's last byte.
inline constexpr std::chrono::seconds PROBE_TIMEOUT{4};
inline constexpr std::size_t PROBE_MIN_BODY_BYTES = 32768;
inline constexpr std::string_view PROBE_END_MARKER = "</html>";

// Judges a body as it streams in, without keeping it: a body passes when it
// is at least PROBE_MIN_BODY_BYTES long and holds PROBE_END_MARKER (plain
// bytes, case-sensitive) anywhere, also across chunk boundaries.
class ProbeBodyScanner {
 public:
  void feed(std::string_view chunk);
  std::uint64_t bytes() const;
  bool marker_found() const;
  bool passes() const;

 private:
  // The last bytes seen, which may begin a marker that the next chunk ends.
  std::array<char, PROBE_END_MARKER.size() - 1> carry_{};
  std::size_t carry_len_ = 0;
  std::uint64_t bytes_ = 0;
  bool found_ = false;
};

// True when url answers like the service's home page: a 2xx answer (after at
// most 10 redirects) whose whole body arrives within PROBE_TIMEOUT and passes
// ProbeBodyScanner. Never fails: every error is false. The transfer runs on
// a thread of its own (wsh::run_on_own_thread), not on the caller's.
asio::awaitable<bool> probe_network(wsh::url::Url url);

}  // namespace pelnor
