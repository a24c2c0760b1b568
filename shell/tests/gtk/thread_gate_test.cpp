// The thread gate: order, no deadlock on the main thread, failure once
// closed. GLib only, no display needed.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support.hpp"
#include "wsh/gtk/thread_gate.hpp"

namespace wsh::gtk {
namespace {

using namespace std::chrono_literals;

TEST(ThreadGate, JobsOfSeveralThreadsRunOnTheMainThreadInRequestOrder) {
  auto gate = ThreadGate::create();
  const auto main_id = std::this_thread::get_id();
  constexpr int kThreads = 6, kJobs = 200;
  std::vector<std::pair<int, int>> ran;  // touched on the main thread only
  std::atomic<int> off_main{0};
  std::atomic<int> finished{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kJobs; ++i) {
        // A job is done by the time run() returns: the next one sees it.
        const bool ok = gate->run([&, t, i] {
          if (std::this_thread::get_id() != main_id) ++off_main;
          ran.emplace_back(t, i);
        });
        EXPECT_TRUE(ok);
      }
      ++finished;
    });
  }
  ASSERT_TRUE(test::pump_until([&] { return finished == kThreads; }, 30s));
  for (auto& th : threads) th.join();
  EXPECT_EQ(off_main, 0);
  ASSERT_EQ(ran.size(), static_cast<std::size_t>(kThreads * kJobs));
  std::vector<int> next(kThreads, 0);
  for (auto [t, i] : ran) EXPECT_EQ(i, next[t]++) << "thread " << t;
}

TEST(ThreadGate, OnTheMainThreadAJobRunsAtOnceAfterWhatWasQueuedBefore) {
  auto gate = ThreadGate::create();
  std::vector<std::string> order;
  std::atomic<bool> posted{false};
  std::thread worker([&] {
    gate->post([&] { order.push_back("worker"); });
    posted = true;
  });
  worker.join();
  ASSERT_TRUE(posted);
  // No main loop turns in between: run() itself drains what came first.
  ASSERT_TRUE(gate->run([&] {
    order.push_back("outer");
    // Nested on the main thread: no deadlock, and it runs at once.
    EXPECT_TRUE(gate->run([&] { order.push_back("nested"); }));
    order.push_back("outer-end");
  }));
  EXPECT_EQ(order, (std::vector<std::string>{"worker", "outer", "nested", "outer-end"}));
}

TEST(ThreadGate, AWorkerCallInsideANestedMainLoopIsServed) {
  // What a modal dialog does: a job spins a main loop of its own, during
  // which other threads' calls still get through.
  auto gate = ThreadGate::create();
  std::atomic<bool> inner_done{false};
  std::thread worker;
  std::atomic<bool> outer_done{false};
  std::thread starter([&] {
    EXPECT_TRUE(gate->run([&] {
      worker = std::thread([&] { EXPECT_TRUE(gate->run([&] { inner_done = true; })); });
      EXPECT_TRUE(test::pump_until([&] { return inner_done.load(); }, 10s));
    }));
    outer_done = true;
  });
  ASSERT_TRUE(test::pump_until([&] { return outer_done.load(); }, 15s));
  starter.join();
  worker.join();
  EXPECT_TRUE(inner_done);
}

TEST(ThreadGate, AfterCloseCallsFailInsteadOfHanging) {
  auto gate = ThreadGate::create();
  std::atomic<int> results{0};
  std::atomic<int> refused{0};
  std::atomic<bool> ran{false};
  // Queued but never served: closing releases the waiting caller.
  std::thread waiting([&] {
    if (!gate->run([&] { ran = true; })) ++refused;
    ++results;
  });
  std::this_thread::sleep_for(100ms);
  gate->close();
  waiting.join();
  EXPECT_FALSE(ran);
  EXPECT_EQ(refused, 1);
  EXPECT_FALSE(gate->run([] {}));
  EXPECT_FALSE(gate->post([] {}));
  std::thread later([&] { EXPECT_FALSE(gate->run([&] { ran = true; })); });
  later.join();
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace wsh::gtk
