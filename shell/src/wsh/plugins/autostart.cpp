// The launch-at-login service. Setup only works out where its launch entry
// would live; nothing turns launch at login on or off at start, so the
// entry is left exactly as it was.
#include <memory>

#include "wsh/plugins/autostart_entry.hpp"
#include "wsh/plugins/command_replies.hpp"
#include "wsh/plugins/plugins.hpp"

namespace wsh::plugins {

namespace {

struct AutostartState {
  AutostartOptions options;
  std::filesystem::path entry;
};

}  // namespace

Plugin autostart(AutostartOptions options) {
  auto state = std::make_shared<AutostartState>(AutostartState{std::move(options), {}});
  return Plugin{
      .id = "autostart",
      .setup = [state](const AppHandle&) -> Result<> {
        auto entry = autostart_entry_path(state->options);
        if (!entry) return fail(entry.error());
        state->entry = std::move(*entry);
        return {};
      },
      .invoke =
          [state](const std::string& name, InvokeCall& call) {
            detail::reject_unavailable_or_unknown("autostart", {"disable", "enable", "is_enabled"}, name, call);
          },
      .on_run_event = {},
  };
}

}  // namespace wsh::plugins
