// The self-updater. Setup takes and checks its settings from the
// configuration, so a broken configuration stops the application at start
// instead of at the first check; the commands follow later.
#include <memory>
#include <optional>

#include "wsh/plugins/command_replies.hpp"
#include "wsh/plugins/plugins.hpp"
#include "wsh/plugins/updater_settings.hpp"

namespace wsh::plugins {

Plugin updater() {
  auto settings = std::make_shared<std::optional<UpdaterSettings>>();
  return Plugin{
      .id = "updater",
      .setup = [settings](const AppHandle& app) -> Result<> {
        const auto& all = app.context().config.plugins;
        if (!all.is_object() || !all.contains("updater"))
          return fail("updater: the configuration has no plugins.updater settings");
        auto parsed = parse_updater_settings(all["updater"]);
        if (!parsed) return fail(parsed.error());
        *settings = std::move(*parsed);
        return {};
      },
      .invoke =
          [settings](const std::string& name, InvokeCall& call) {
            detail::reject_unavailable_or_unknown("updater", {"check", "download", "download_and_install", "install"},
                                                  name, call);
          },
      .on_run_event = {},
  };
}

}  // namespace wsh::plugins
