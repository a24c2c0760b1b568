/*
 * Assembles the application context step by step: the config, the package identity, the permission
 * catalogue and the access table. It stops at the first failure and passes that error on
 * unchanged. The window icon and the page plug-in scripts come from compiled-in data and cannot
 * fail.
 */
#include "context/shell_context.hpp"

#include "assets/embedded_assets.hpp"
#include "wsh/plugins/page_scripts.hpp"

namespace pelnor::ctx {

wsh::Result<ShellContext> build_shell_context(wsh::AssetTable assets) {
  auto config = shell_config();
  if (!config) return std::unexpected(config.error());
  auto package = package_identity();
  if (!package) return std::unexpected(package.error());

  auto permissions = permission_catalogue();
  if (!permissions) return std::unexpected(permissions.error());
  // The access table is worked out from the catalogue before the catalogue is moved into the
  // context.
  auto access = command_access_table(*permissions);
  if (!access) return std::unexpected(access.error());

  ShellContext c;
  c.config = std::move(*config);
  c.package_info = std::move(*package);
  c.default_window_icon = default_window_icon();
  c.access = std::move(*access);
  c.permissions = std::move(*permissions);
  c.assets = assets;
  const auto scripts = wsh::plugins::page_scripts();
  // The plug-in scripts are copied into the context's own list.
  c.plugin_init_scripts.assign(scripts.begin(), scripts.end());
  return c;
}

}  // namespace pelnor::ctx
