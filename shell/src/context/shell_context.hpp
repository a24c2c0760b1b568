// The application context: the compiled-in, read-only record the window
// shell and the Desktop shell are built from.
#pragma once

#include "wsh/context.hpp"

namespace pelnor::ctx {

using ShellContext = wsh::Context;

// Builds the whole record from the embedded assets. Fails only when a
// compiled-in text (development URL, version) does not parse.
wsh::Result<ShellContext> build_shell_context(wsh::AssetTable assets);

// The parts, for readers and tests.
wsh::Result<wsh::Config> shell_config();
wsh::Result<wsh::PackageInfo> package_identity();
wsh::WindowSpec splash_window_spec();
wsh::CommandAccessTable command_access_table();

}  // namespace pelnor::ctx
