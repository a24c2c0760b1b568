// The main loop and run events: ready, exit requests, exit and restart.
#include <cstdio>

#include "wsh/gtk/guard.hpp"
#include "wsh/gtk/gtk_backend.hpp"
#include "wsh/gtk/platform.hpp"

namespace wsh::gtk {

// Runs at most once, on the thread that created the gate. It schedules on_ready as an idle
// callback and runs the GLib loop until request_exit or a failed setup quits it. Then it closes
// the gate, emits Exit and destroys every window. Finally it either replaces the process through
// exec_self or returns exit_code_.
int GtkBackend::run(RunEventHandler handler) {
  if (!gate_->on_main_thread()) {
    std::fprintf(stderr, "wsh: the event loop must run on the thread that built the application\n");
    return 1;
  }
  // A second call, or a call after the gate has closed, returns the stored code and runs nothing.
  if (running_ || gate_->closed()) return exit_code_;  // runs once
  run_handler_ = std::move(handler);

  // exit() during the plug-ins' setup skips the loop altogether.
  if (!exiting_) {
    loop_ = g_main_loop_new(nullptr, FALSE);
    running_ = true;
    GSource* ready = g_idle_source_new();
    // High priority dispatches ready ahead of the gate's default-priority jobs. Windows and setup
    // therefore come before anything posted in the meantime.
    g_source_set_priority(ready, G_PRIORITY_HIGH);
    g_source_set_callback(
        ready,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<GtkBackend*>(data);
          guarded("ready", [&] { self->on_ready(); });
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(ready, nullptr);
    g_source_unref(ready);
    g_main_loop_run(loop_);
    running_ = false;
  }

  // From here on every operation fails instead of waiting for a loop.
  gate_->close();
  emit_run_event(RunEvent{RunEventKind::Exit});
  destroy_all_windows();
  // Let the windows' teardown reach the display and the web processes.
  for (int i = 0; i < 1000 && g_main_context_pending(nullptr); ++i) g_main_context_iteration(nullptr, FALSE);

  if (restart_) {
    // Flushing keeps buffered output from being lost when the process image is replaced. If
    // exec_self returns, its text is printed and the result is 1.
    std::fflush(nullptr);
    const std::string error = exec_self(restart_executable_, argv_);
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  return exit_code_;
}

// Creates the configured windows in order, then calls the setup hook with an AppHandle. On the
// first failure, including a thrown exception, it prints the error, sets exit code 1 and quits the
// loop. Ready is emitted only if everything succeeded and no exit was requested meanwhile.
void GtkBackend::on_ready() {
  if (exiting_) return;
  auto give_up = [&](const std::string& error) {
    std::fprintf(stderr, "Failed to setup app: %s\n", error.c_str());
    std::fflush(stderr);
    exiting_ = true;
    exit_code_ = 1;
    if (loop_) g_main_loop_quit(loop_);
  };
  for (const auto& desc : context_->config.windows) {
    auto made = create_window_now(desc);
    if (!made) return give_up(made.error());
  }
  if (setup_) {
    auto core = core_.lock();
    if (!core) return give_up("the application is gone");
    Result<> done;
    try {
      done = setup_(AppHandle(core));
    } catch (const std::exception& e) {
      done = fail(e.what());
    } catch (...) {
      done = fail("the setup hook threw");
    }
    if (!done) return give_up(done.error());
  }
  if (exiting_) return;  // the setup hook asked to exit
  emit_run_event(RunEvent{RunEventKind::Ready});
}

// Only the first request counts; later exit or restart calls are ignored. A missing code means
// exit 0, while ExitRequested carries the code exactly as given. Before the loop starts, exiting_
// alone makes run skip the loop.
void GtkBackend::request_exit(std::optional<int> code, bool restart) {
  if (exiting_) return;
  exiting_ = true;
  restart_ = restart;
  exit_code_ = code.value_or(0);
  RunEvent requested{RunEventKind::ExitRequested};
  requested.exit_code = code;
  emit_run_event(requested);
  if (running_ && loop_) g_main_loop_quit(loop_);
}

// Plug-ins hear each event before the run handler. Nothing is emitted once the core is gone.
void GtkBackend::emit_run_event(const RunEvent& event) {
  auto core = core_.lock();
  if (!core) return;
  const AppHandle app(core);
  for (const auto& plugin : plugins_)
    if (plugin.on_run_event) guarded("plug-in run event", [&] { plugin.on_run_event(app, event); });
  if (run_handler_) guarded("run event handler", [&] { run_handler_(app, event); });
}

void GtkBackend::destroy_all_windows() {
  tearing_down_ = true;
  while (!windows_.empty()) discard_window(std::string(windows_.begin()->first));
}

void GtkBackend::exit(int code) {
  // Going through the gate puts request_exit on the main thread whatever thread calls. Once the
  // gate is closed, the request does not run.
  gate_->run([&] { request_exit(code, false); });
}

void GtkBackend::restart() {
  gate_->run([&] { request_exit(0, true); });
}

}  // namespace wsh::gtk
