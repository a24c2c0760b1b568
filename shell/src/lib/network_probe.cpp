#include "lib/network_probe.hpp"

#include <algorithm>

#include "wsh/http/client.hpp"
#include "wsh/runtime.hpp"

namespace pelnor {

void ProbeBodyScanner::feed(std::string_view chunk) {
  bytes_ += chunk.size();
  if (found_ || chunk.empty()) return;

  // A marker that starts in the carry ends within the chunk's first bytes.
  constexpr std::size_t keep = PROBE_END_MARKER.size() - 1;
  std::array<char, 2 * keep> seam{};
  const std::size_t head = std::min(chunk.size(), keep);
  std::copy_n(carry_.begin(), carry_len_, seam.begin());
  std::copy_n(chunk.begin(), head, seam.begin() + carry_len_);
  const std::string_view joined(seam.data(), carry_len_ + head);
  if (joined.find(PROBE_END_MARKER) != std::string_view::npos || chunk.find(PROBE_END_MARKER) != std::string_view::npos) {
    found_ = true;
    return;
  }

  // Keep the last bytes of everything seen so far.
  const std::string_view tail = chunk.size() >= keep ? chunk.substr(chunk.size() - keep)
                                                     : joined.substr(joined.size() - std::min(joined.size(), keep));
  std::copy(tail.begin(), tail.end(), carry_.begin());
  carry_len_ = tail.size();
}

std::uint64_t ProbeBodyScanner::bytes() const { return bytes_; }

bool ProbeBodyScanner::marker_found() const { return found_; }

bool ProbeBodyScanner::passes() const { return found_ && bytes_ >= PROBE_MIN_BODY_BYTES; }

namespace {

bool probe_now(const wsh::url::Url& url) noexcept {
  try {
    const wsh::http::Client client({.timeout = PROBE_TIMEOUT});
    ProbeBodyScanner scanner;
    // The whole body is read even once it passes: an answer cut short or
    // still arriving at the time-out is no home page.
    const auto response = client.get(url, {.on_body = [&](std::string_view chunk) {
                                             scanner.feed(chunk);
                                             return true;
                                           }});
    return response && response->status >= 200 && response->status <= 299 && response->body_complete &&
           scanner.passes();
  } catch (...) {
    return false;
  }
}

}  // namespace

asio::awaitable<bool> probe_network(wsh::url::Url url) {
  // The transfer may block for all of PROBE_TIMEOUT; on a worker of the
  // runtime, a few probes at once would stall every timer and task.
  bool online = false;
  try {
    co_await wsh::run_on_own_thread([&] { online = probe_now(url); });
  } catch (...) {
    co_return false;  // no thread could be started
  }
  co_return online;
}

}  // namespace pelnor
