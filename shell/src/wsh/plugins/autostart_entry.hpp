// Where the launch-at-login service keeps its per-user launch entry on this
// platform: the XDG autostart entry $XDG_CONFIG_HOME/autostart/<name>.desktop.
#pragma once

#include <filesystem>

#include "wsh/plugins/plugins.hpp"

namespace wsh::plugins {

// XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config (HOME from
// the password database when unset). Fails for a name that is not a plain
// file name.
Result<std::filesystem::path> autostart_entry_path(const AutostartOptions& options);

}  // namespace wsh::plugins
