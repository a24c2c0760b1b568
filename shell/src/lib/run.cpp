/*
 * Assembles and starts the shell: start registers the plug-ins, the four managed state records,
 * the setup hook and the command handler, builds the ShellContext on a thread of its own, then
 * builds the application from it and runs the event loop. A failed context or build prints one
 * "panicked at" line to stderr and yields exit code 101. run ends the process with that code
 * through _Exit.
 */
#include "lib/run.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <source_location>

#include "assets/embedded_assets.hpp"
#include "lib/commands.hpp"
#include "lib/lifecycle.hpp"
#include "lib/state.hpp"
#include "wsh/http/client.hpp"
#include "wsh/plugins/plugins.hpp"

namespace pelnor {

namespace {

constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

std::string at_here(std::string_view what, std::source_location loc = std::source_location::current()) {
  std::string_view file = loc.file_name();
  // Cuts the compiled path to start at "src/lib/", e.g. "x/shell/src/lib/run.cpp" becomes
  // "src/lib/run.cpp"; a path without it is kept whole.
  if (auto at = file.rfind("src/lib/"); at != std::string_view::npos) file.remove_prefix(at);
  return "panicked at " + std::string(file) + ":" + std::to_string(loc.line()) + ": " + std::string(what);
}

struct BuilderJob {
  const ContextBuilder* build;
  wsh::AssetTable assets;
  // Starts as a failure, so a job whose builder never stores a result still reports an error.
  wsh::Result<ctx::ShellContext> result = wsh::fail("the context builder did not run");
};

void* builder_main(void* arg) {
  auto* job = static_cast<BuilderJob*>(arg);
  // Every outcome, a thrown exception included, lands in job->result; an exception leaving a
  // thread's start routine would end the process.
  try {
    auto built = (*job->build)(job->assets);
    if (built)
      job->result = std::move(built);
    else
      job->result = wsh::fail("creating the generated application context panicked: " + built.error());
  } catch (const std::exception& e) {
    job->result = wsh::fail(std::string("creating the generated application context panicked: ") + e.what());
  } catch (...) {
    job->result = wsh::fail("creating the generated application context panicked");
  }
  return nullptr;
}

}  // namespace

wsh::Result<ctx::ShellContext> build_context_on_thread(const ContextBuilder& build, wsh::AssetTable assets) {
  // job lives in this frame; handing its address to the thread works only because pthread_join
  // below waits for the thread to finish.
  BuilderJob job{&build, assets};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextThreadStack);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, builder_main, &job);
  pthread_attr_destroy(&attr);
  // pthread_create returns its error number instead of setting errno, hence strerror(rc).
  if (rc != 0) return wsh::fail(at_here(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc)));
  pthread_setname_np(thread, "gen-app-context");
  pthread_join(thread, nullptr);
  return std::move(job.result);
}

int start(const ContextBuilder& build, wsh::AssetTable assets) {
  // Installing the TLS stack's defaults twice is harmless.
  wsh::http::install_default_provider();

  wsh::Builder builder;
  builder.plugin(wsh::plugins::dialog())
      .plugin(wsh::plugins::fs())
      .plugin(wsh::plugins::notification())
      .plugin(wsh::plugins::process())
      .plugin(wsh::plugins::single_instance(handle_second_instance))
      .plugin(wsh::plugins::updater())
      .plugin(wsh::plugins::autostart({.app_name = "Pelnor",
                                       .launcher = wsh::plugins::AutostartLauncher::PerUserEntry,
                                       .args = {}}));
  builder.manage<ControlState>().manage<ConnectionState>().manage<ForceQuitState>().manage<NavigationState>();
  builder.setup(setup_app).invoke_handler(handle_invoke);

  // Built once the builder is configured but before build, so a context failure exits before any
  // plug-in is set up.
  auto context = build_context_on_thread(build, assets);
  if (!context) {
    std::fprintf(stderr, "%s\n", context.error().c_str());
    return 101;
  }

  auto app = builder.build(std::move(*context));
  if (!app) {
    std::fprintf(stderr, "%s\n", at_here("error while building the application: " + app.error()).c_str());
    return 101;
  }
  return app->run(handle_run_event);
}

void run() {
  const int code = start(ctx::build_shell_context, ctx::embedded_assets());
  // _Exit skips the flushing that exit would do, so buffered output is flushed here first.
  std::fflush(nullptr);
  std::_Exit(code);  // exit handlers would tear libraries down under the runtime's worker threads
}

}  // namespace pelnor
