/*
 * Moves work onto the main thread in the order it was requested. run and post append jobs to one
 * queue guarded by mutex_. Off the main thread, a single GLib idle source on the default context
 * drains that queue. A run caller blocks on its job's Waiter until the job has run (Done) or close
 * has dropped it (Dropped). On the main thread, run drains the queue itself, up to and including
 * its own job. close sets closed_, empties the queue and releases every waiter that is still
 * blocked.
 */
#include "wsh/gtk/thread_gate.hpp"

#include <cstdio>
#include <exception>

namespace wsh::gtk {

// One blocked run call. The state starts Pending and is set once, to Done or Dropped. It is read
// and written under the Waiter's own mutex, so the waiting thread and the main thread see the same
// value.
struct ThreadGate::Waiter {
  enum class State { Pending, Done, Dropped };
  mutable std::mutex mutex;
  std::condition_variable cv;
  State state = State::Pending;

  void finish(State s) {
    {
      std::lock_guard lock(mutex);
      state = s;
    }
    cv.notify_all();
  }
  State current() const {
    std::lock_guard lock(mutex);
    return state;
  }
};

std::shared_ptr<ThreadGate> ThreadGate::create() { return std::shared_ptr<ThreadGate>(new ThreadGate()); }

ThreadGate::ThreadGate() : main_(std::this_thread::get_id()), context_(g_main_context_ref(g_main_context_default())) {}

ThreadGate::~ThreadGate() {
  close();
  g_main_context_unref(context_);
}

bool ThreadGate::run(std::function<void()> job) {
  auto waiter = std::make_shared<Waiter>();
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    queue_.push_back(Job{std::move(job), waiter});
    // A call on the main thread schedules nothing, because it drains the queue inline just below.
    if (!on_main_thread()) schedule_locked();
  }
  if (on_main_thread()) {
    // Jobs queued ahead of this one run first, which keeps the order. A job that throws is logged
    // and still ends as Done.
    drain(waiter.get());
    return waiter->current() == Waiter::State::Done;
  }
  std::unique_lock lock(waiter->mutex);
  // The predicate covers spurious wakeups. It also covers a finish that happened before the wait
  // began.
  waiter->cv.wait(lock, [&] { return waiter->state != Waiter::State::Pending; });
  return waiter->state == Waiter::State::Done;
}

bool ThreadGate::post(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  queue_.push_back(Job{std::move(job), nullptr});
  schedule_locked();
  return true;
}

void ThreadGate::close() {
  // Dropped jobs are moved out under the lock. Their waiters are finished and their functions
  // destroyed after the lock is released.
  std::deque<Job> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(queue_);
    // Destroying the pending source prevents any later on_idle call. Its destroy notify frees the
    // weak_ptr given to it.
    if (source_) {
      g_source_destroy(source_);
      g_source_unref(source_);
      source_ = nullptr;
    }
  }
  for (auto& job : dropped)
    if (job.waiter) job.waiter->finish(Waiter::State::Dropped);
}

bool ThreadGate::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void ThreadGate::drain(const Waiter* until) {
  while (true) {
    Job job;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) break;
      // The job is taken out under the lock but run without it, so a job may itself call run or
      // post without deadlocking.
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      job.fn();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "wsh: a main-thread job failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "wsh: a main-thread job failed\n");
    }
    if (job.waiter) job.waiter->finish(Waiter::State::Done);
    // A job of ours may also have been run by a drain nested in an earlier job.
    if (until && (job.waiter.get() == until || until->current() != Waiter::State::Pending))
      break;
  }
  std::lock_guard lock(mutex_);
  // Jobs left behind when the loop stopped at `until` get a fresh dispatch, unless the gate has
  // been closed.
  if (!queue_.empty() && !closed_) schedule_locked();
}

void ThreadGate::schedule_locked() {
  // At most one source is pending at a time. An already scheduled source also picks up jobs queued
  // after it.
  if (source_ || closed_) return;
  source_ = g_idle_source_new();
  g_source_set_priority(source_, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source_, &ThreadGate::on_idle, new std::weak_ptr<ThreadGate>(weak_from_this()),
      [](gpointer data) { delete static_cast<std::weak_ptr<ThreadGate>*>(data); });
  g_source_set_name(source_, "wsh thread gate");
  g_source_attach(source_, context_);
}

gboolean ThreadGate::on_idle(gpointer data) {
  auto self = static_cast<std::weak_ptr<ThreadGate>*>(data)->lock();
  if (!self) return G_SOURCE_REMOVE;
  {
    std::lock_guard lock(self->mutex_);
    if (self->source_) {
      // This dispatch is under way: later jobs need a source of their own,
      // which a nested main loop (a modal dialog) can dispatch.
      g_source_unref(self->source_);
      self->source_ = nullptr;
    }
  }
  self->drain(nullptr);
  return G_SOURCE_REMOVE;
}

}  // namespace wsh::gtk
