// The page scripts that every webview gets after the bridge script, in this
// order: the window shell's page API (window.__WSH__), then the plug-ins'
// APIs in the order of their ids: autostart, dialog, fs, notification,
// process, updater. Embedded at build time from shell/src/wsh/js/.
#pragma once

#include <span>
#include <string_view>

namespace wsh::plugins {

// The seven script texts. Each view's bytes are followed by a NUL byte, so
// data() may be handed to C APIs that want a terminated string.
std::span<const std::string_view> page_scripts();

// Their names, index for index: "page-api", "autostart", "dialog", "fs",
// "notification", "process", "updater".
std::span<const std::string_view> page_script_names();

}  // namespace wsh::plugins
