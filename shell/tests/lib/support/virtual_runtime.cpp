#include "support/virtual_runtime.hpp"

#include <optional>
#include <vector>

#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

namespace pelnor::test {

asio::any_io_executor VirtualRuntime::executor() { return io_->get_executor(); }

asio::awaitable<void> VirtualRuntime::sleep(std::chrono::nanoseconds d) {
  // The timer never expires by itself; wake_due() cancels it when the
  // virtual clock reaches the deadline.
  asio::steady_timer timer(*io_, asio::steady_timer::time_point::max());
  const std::uint64_t id = next_id_++;
  sleepers_.emplace(id, Sleeper{now_ + d, &timer});
  struct Unregister {
    std::map<std::uint64_t, Sleeper>& sleepers;
    std::uint64_t id;
    ~Unregister() { sleepers.erase(id); }
  } unregister{sleepers_, id};
  std::error_code ignored;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

void VirtualRuntime::shutdown() {
  // Destroying the context destroys the suspended tasks with it.
  io_ = std::make_unique<asio::io_context>();
}

bool VirtualRuntime::wake_due() {
  std::vector<asio::steady_timer*> due;
  for (auto it = sleepers_.begin(); it != sleepers_.end();) {
    if (it->second.deadline <= now_) {
      due.push_back(it->second.timer);
      it = sleepers_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto* timer : due) timer->cancel();
  return !due.empty();
}

void VirtualRuntime::run_ready() {
  // Bounded: a task that keeps making work without the clock moving is a bug.
  for (int round = 0; round < 100000; ++round) {
    io_->restart();
    const auto ran = io_->poll();
    const bool woke = wake_due();
    if (ran == 0 && !woke) return;
  }
}

void VirtualRuntime::advance(std::chrono::nanoseconds d) {
  const auto target = now_ + d;
  run_ready();
  for (;;) {
    std::optional<std::chrono::nanoseconds> next;
    for (const auto& [id, s] : sleepers_)
      if (!next || s.deadline < *next) next = s.deadline;
    if (!next || *next > target) break;
    if (*next > now_) now_ = *next;
    run_ready();
  }
  now_ = target;
  run_ready();
}

}  // namespace pelnor::test
