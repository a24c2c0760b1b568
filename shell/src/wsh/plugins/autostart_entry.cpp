/*
 * Computes the per-user XDG autostart entry path for an application name, taking the config
 * directory from XDG_CONFIG_HOME, then HOME, then the password database. Only a path is built;
 * nothing on disk is created or checked.
 */
#include "wsh/plugins/autostart_entry.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace wsh::plugins {

namespace {

Result<std::filesystem::path> home_dir() {
  // Only absolute values count; an empty or relative HOME falls through to the password entry.
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return std::filesystem::path(home);
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
    return std::filesystem::path(pw->pw_dir);
  return fail("autostart: no home directory for the launch entry");
}

}  // namespace

Result<std::filesystem::path> autostart_entry_path(const AutostartOptions& options) {
  const std::string_view name = options.app_name;
  // The name becomes a file name, so anything that could name another directory is refused.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return fail("autostart: the application name \"" + options.app_name + "\" is not a plain file name");

  std::filesystem::path config;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
    config = xdg;
  } else {
    auto home = home_dir();
    if (!home) return fail(home.error());
    config = *home / ".config";
  }
  // Example: XDG_CONFIG_HOME unset, HOME=/home/u, name "app" gives
  // /home/u/.config/autostart/app.desktop.
  return config / "autostart" / (options.app_name + ".desktop");
}

}  // namespace wsh::plugins
