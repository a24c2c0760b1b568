// A wsh::Runtime on a virtual clock: one asio::io_context that only the test
// thread runs, and sleeps that end when the test moves the clock on. Tasks
// run only inside run_ready() and advance(); nothing waits in real time.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include "wsh/runtime.hpp"

namespace pelnor::test {

class VirtualRuntime final : public wsh::Runtime {
 public:
  asio::any_io_executor executor() override;
  asio::awaitable<void> sleep(std::chrono::nanoseconds d) override;
  // Drops every task that has not ended.
  void shutdown() override;

  // Runs every task that can go on without the clock moving.
  void run_ready();
  // Moves the clock on by d, waking each sleep at its own moment in order
  // and running what becomes ready after each.
  void advance(std::chrono::nanoseconds d);
  std::chrono::nanoseconds now() const { return now_; }
  // Sleeps not yet ended.
  std::size_t sleeping() const { return sleepers_.size(); }

 private:
  struct Sleeper {
    std::chrono::nanoseconds deadline;
    asio::steady_timer* timer;
  };
  // Wakes every sleep whose deadline has come; true when one woke.
  bool wake_due();

  // Declared before the io_context: tasks it destroys unregister here.
  std::map<std::uint64_t, Sleeper> sleepers_;
  std::uint64_t next_id_ = 0;
  std::chrono::nanoseconds now_{0};
  std::unique_ptr<asio::io_context> io_ = std::make_unique<asio::io_context>();
};

}  // namespace pelnor::test
