/*
 * Provides detached task spawning, a thread-pool runtime, and a way to run blocking work on a
 * dedicated thread. spawn wraps a task so any escaping exception is swallowed, then starts it on
 * the runtime's executor. ThreadPoolRuntime backs the executor with an asio thread pool and sleeps
 * with a steady_timer. run_on_own_thread gets an OwnThreads service from the caller's execution
 * context and starts the work on a new std::thread. It then posts the completion back to the
 * caller's executor through a work guard, carrying any exception.
 */
#include "wsh/runtime.hpp"

#include <atomic>
#include <exception>
#include <list>
#include <mutex>
#include <thread>

#include <asio/async_result.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

namespace wsh {

void Runtime::spawn(asio::awaitable<void> task) {
  // The task is moved into a wrapper coroutine so the try/catch surrounds everything the task
  // throws.
  asio::co_spawn(
      executor(),
      [t = std::move(task)]() mutable -> asio::awaitable<void> {
        try {
          co_await std::move(t);
        } catch (...) {
          // A background task reports nothing.
        }
      },
      asio::detached);
}

namespace {

class ThreadPoolRuntime final : public Runtime {
 public:
  explicit ThreadPoolRuntime(unsigned threads) : pool_(threads) {}
  // Stop comes before join, so destruction drops handlers still queued instead of waiting for them
  // to run.
  ~ThreadPoolRuntime() override {
    pool_.stop();
    pool_.join();
  }

  asio::any_io_executor executor() override { return pool_.get_executor(); }

  asio::awaitable<void> sleep(std::chrono::nanoseconds d) override {
    // The timer is bound to the executor the calling coroutine runs on, which need not be pool_.
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::use_awaitable);
  }

  void shutdown() override {
    pool_.stop();
    pool_.join();
  }

 private:
  asio::thread_pool pool_;
};

}  // namespace

std::shared_ptr<Runtime> make_thread_pool_runtime(unsigned threads) {
  return std::make_shared<ThreadPoolRuntime>(threads);
}

namespace {

// The threads of run_on_own_thread, one set per execution context. Its
// shutdown comes before that of the context's scheduler (services shut
// down newest first), so a thread that finishes then can still post its
// completion, which the scheduler then drops.
class OwnThreads final : public asio::execution_context::service {
 public:
  using key_type = OwnThreads;
  explicit OwnThreads(asio::execution_context& context) : asio::execution_context::service(context) {}

  template <class F>
  void start(F job) {
    std::lock_guard lock(mutex_);
    // Each start joins and drops entries whose thread has finished, so the list grows only with
    // threads still running. The acquire load pairs with the release store made after job().
    std::erase_if(threads_, [](Entry& e) {
      if (!e.done->load(std::memory_order_acquire)) return false;
      e.thread.join();
      return true;
    });
    // The flag is shared by the entry and the thread, so it outlives whichever of them ends first.
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([job = std::move(job), done]() mutable {
      job();
      // Set only after job returns, so the join in start never waits on a running job.
      done->store(true, std::memory_order_release);
    });
    threads_.push_back({std::move(thread), std::move(done)});
  }

 private:
  struct Entry {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void shutdown() override {
    std::list<Entry> all;
    {
      std::lock_guard lock(mutex_);
      // Threads are swapped out under the lock and joined without it, so the mutex is not held
      // while waiting for jobs to end.
      all.swap(threads_);
    }
    for (auto& e : all) e.thread.join();
  }

  std::mutex mutex_;
  std::list<Entry> threads_;
};

}  // namespace

asio::awaitable<void> run_on_own_thread(std::function<void()> work) {
  auto executor = co_await asio::this_coro::executor;
  // use_service creates the OwnThreads service on first use for this context and returns the same
  // instance afterwards.
  auto& threads = asio::use_service<OwnThreads>(asio::query(executor, asio::execution::context));
  // With the signature void(exception_ptr), use_awaitable rethrows a non-null exception_ptr in the
  // awaiting coroutine and resumes normally on null.
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr)>(
      [&threads, executor](auto handler, std::function<void()> job) {
        // Counted as work, so a context's run() waits for the thread.
        auto guard = asio::make_work_guard(executor);
        threads.start([handler = std::move(handler), job = std::move(job), guard = std::move(guard)]() mutable {
          // Any exception from job is caught here, so the thread does not end by one; it travels
          // to the handler instead.
          std::exception_ptr error;
          try {
            job();
          } catch (...) {
            error = std::current_exception();
          }
          // Posting to the guard's executor resumes the awaiting task there, not on this thread.
          // The guard keeps that context's run() alive until this lambda is destroyed.
          asio::post(guard.get_executor(),
                     [handler = std::move(handler), error]() mutable { std::move(handler)(error); });
        });
      },
      asio::use_awaitable, std::move(work));
}

}  // namespace wsh
