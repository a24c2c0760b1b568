// The async runtime: a worker pool with timers on which the Desktop shell
// runs its asynchronous commands and background tasks. All time that the
// Desktop shell waits goes through sleep(), so tests can drive a virtual clock.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

namespace wsh {

class Runtime {
 public:
  virtual ~Runtime() = default;
  virtual asio::any_io_executor executor() = 0;
  // Suspends the calling task for d.
  virtual asio::awaitable<void> sleep(std::chrono::nanoseconds d) = 0;
  // Runs task detached: nobody waits for it; an escaping exception is dropped.
  void spawn(asio::awaitable<void> task);
  // Stops the workers and joins them; tasks still waiting are dropped.
  virtual void shutdown() = 0;
};

// A pool of worker threads with steady-clock timers.
std::shared_ptr<Runtime> make_thread_pool_runtime(unsigned threads);

// Runs work on a thread of its own and resumes the calling task on its
// executor once work has returned, rethrowing what work threw. A call that
// blocks (a network transfer) thus holds no worker of the pool, whose timers
// and other tasks go on. The task's execution context joins these threads
// when it shuts down, so work must end by itself.
asio::awaitable<void> run_on_own_thread(std::function<void()> work);

}  // namespace wsh
