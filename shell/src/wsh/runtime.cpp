#include "wsh/runtime.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

namespace wsh {

void Runtime::spawn(asio::awaitable<void> task) {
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
  ~ThreadPoolRuntime() override {
    pool_.stop();
    pool_.join();
  }

  asio::any_io_executor executor() override { return pool_.get_executor(); }

  asio::awaitable<void> sleep(std::chrono::nanoseconds d) override {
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

}  // namespace wsh
