// The single-instance guard plug-in. Setup runs while the application is
// built, before any window or tray icon exists: a later launch hands its
// command line to the running instance and ends right there with code 0.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>

#include <asio/post.hpp>

#include "wsh/plugins/instance_dir.hpp"
#include "wsh/plugins/instance_guard.hpp"
#include "wsh/plugins/plugins.hpp"

namespace wsh::plugins {

namespace {

std::vector<std::string> own_args() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  std::string arg;
  std::size_t total = 0;
  while (total < detail::kMaxHandoverBody && std::getline(in, arg, '\0')) {
    total += arg.size() + 1;
    args.push_back(arg);
  }
  return args;
}

std::string own_cwd() {
  std::string buf(256, '\0');
  while (buf.size() <= 65536) {
    if (::getcwd(buf.data(), buf.size())) return buf.c_str();
    if (errno != ERANGE) break;
    buf.resize(buf.size() * 2);
  }
  return "/";  // the directory is gone or unreadable; nothing better to say
}

struct GuardState {
  std::mutex mutex;
  std::unique_ptr<detail::InstanceListener> listener;
};

}  // namespace

Plugin single_instance(SecondInstanceCallback on_second_instance) {
  auto state = std::make_shared<GuardState>();
  return Plugin{
      .id = "single-instance",
      .setup = [state, on_second_instance](const AppHandle& app) -> Result<> {
        auto dir = detail::prepare_instance_dir(app.context().config.identifier);
        if (!dir) return fail(dir.error());
        auto claim = detail::claim_or_hand_over(*dir, detail::Handover{own_args(), own_cwd()});
        if (!claim) return fail(claim.error());
        if (claim->handed_over) {
          // Nothing of this launch has been shown; end it without running
          // destructors that could race the runtime's threads.
          std::fflush(nullptr);
          std::_Exit(0);
        }
        // A weak reference: the listener must not keep the application's
        // core alive.
        std::weak_ptr<AppCore> weak_core = app.core();
        auto listener = detail::InstanceListener::start(
            std::move(claim->lock), *dir, [weak_core, on_second_instance](detail::Handover message) {
              auto core = weak_core.lock();
              if (!core || !on_second_instance) return;
              AppHandle handle(core);
              asio::post(handle.runtime().executor(),
                         [handle, on_second_instance, message = std::move(message)]() mutable {
                           try {
                             on_second_instance(handle, std::move(message.args), std::move(message.cwd));
                           } catch (...) {
                             // A failing callback must not take the runtime's worker down.
                           }
                         });
            });
        if (!listener) return fail(listener.error());
        std::lock_guard lock(state->mutex);
        state->listener = std::move(*listener);
        return {};
      },
      .invoke =
          [](const std::string& name, InvokeCall& call) {
            call.reject("plugin:single-instance|" + name + " is not a command of this plug-in");
          },
      .on_run_event =
          [state](const AppHandle&, const RunEvent& event) {
            if (event.kind != RunEventKind::Exit) return;
            std::unique_ptr<detail::InstanceListener> listener;
            {
              std::lock_guard lock(state->mutex);
              listener = std::move(state->listener);
            }
            if (listener) listener->stop();
          },
  };
}

}  // namespace wsh::plugins
