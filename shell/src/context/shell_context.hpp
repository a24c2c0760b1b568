// The application context: the compiled-in, read-only record the window
// shell and the Desktop shell are built from.
#pragma once

#include "wsh/capability.hpp"
#include "wsh/context.hpp"

namespace pelnor::ctx {

using ShellContext = wsh::Context;

// Builds the whole record from the embedded assets. Fails only when a
// compiled-in text (development URL, version) does not parse or the
// permission data does not work out.
wsh::Result<ShellContext> build_shell_context(wsh::AssetTable assets);

// The parts, for readers and tests.
wsh::Result<wsh::Config> shell_config();
wsh::Result<wsh::PackageInfo> package_identity();
wsh::WindowSpec splash_window_spec();
// The stock permissions of the window shell's command sets and plug-ins;
// fails when a set names a permission that does not exist or itself.
wsh::Result<wsh::PermissionCatalogue> permission_catalogue();
// What the application's pages may call: local app pages in the windows
// "main" and "splash" and the overlay webviews.
wsh::Capability application_capability();
wsh::Result<wsh::CommandAccessTable> command_access_table(const wsh::PermissionCatalogue& catalogue);

}  // namespace pelnor::ctx
