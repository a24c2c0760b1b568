// The one way onto the GTK main thread: every backend operation, from any
// thread, runs there in the order requested.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <glib.h>

namespace wsh::gtk {

class ThreadGate : public std::enable_shared_from_this<ThreadGate> {
 public:
  // The calling thread becomes the main thread; its jobs are dispatched from
  // the default GLib main context.
  static std::shared_ptr<ThreadGate> create();
  ~ThreadGate();
  ThreadGate(const ThreadGate&) = delete;
  ThreadGate& operator=(const ThreadGate&) = delete;

  bool on_main_thread() const { return std::this_thread::get_id() == main_; }

  // Runs job on the main thread after every job requested before it and
  // returns once it has run. Called on the main thread it runs at once (after
  // what is queued before it). False when the gate is closed: the job did not
  // run. A job must not throw.
  bool run(std::function<void()> job);

  // Queues job without waiting; false when the gate is closed. Jobs posted
  // and run from one thread keep their order.
  bool post(std::function<void()> job);

  // Refuses every later job; jobs still queued are dropped and their waiting
  // callers return false. Main thread.
  void close();
  bool closed() const;

 private:
  ThreadGate();
  struct Waiter;
  struct Job {
    std::function<void()> fn;
    std::shared_ptr<Waiter> waiter;  // null for posted jobs
  };

  // Main thread: runs queued jobs in order until `until` has run (or the
  // queue is empty when until is null).
  void drain(const Waiter* until);
  void schedule_locked();
  static gboolean on_idle(gpointer self);

  const std::thread::id main_;
  GMainContext* context_ = nullptr;
  mutable std::mutex mutex_;
  std::deque<Job> queue_;
  GSource* source_ = nullptr;  // the pending dispatch, if any
  bool closed_ = false;
};

}  // namespace wsh::gtk
