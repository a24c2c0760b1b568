#include "context/shell_context.hpp"

#include "assets/embedded_assets.hpp"
#include "wsh/plugins/page_scripts.hpp"

namespace pelnor::ctx {

wsh::Result<ShellContext> build_shell_context(wsh::AssetTable assets) {
  auto config = shell_config();
  if (!config) return std::unexpected(config.error());
  auto package = package_identity();
  if (!package) return std::unexpected(package.error());

  ShellContext c;
  c.config = std::move(*config);
  c.package_info = std::move(*package);
  c.default_window_icon = default_window_icon();
  c.access = command_access_table();
  c.assets = assets;
  const auto scripts = wsh::plugins::page_scripts();
  c.plugin_init_scripts.assign(scripts.begin(), scripts.end());
  return c;
}

}  // namespace pelnor::ctx
