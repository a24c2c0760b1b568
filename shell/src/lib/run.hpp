// Start-up assembly: the one entry point of the Desktop shell.
#pragma once

#include <functional>

#include "context/shell_context.hpp"

namespace pelnor {

// Assembles and runs the application; ends the process.
[[noreturn]] void run();

// What builds ShellContext from the embedded assets (a fault raised inside
// it is the builder's panic).
using ContextBuilder = std::function<wsh::Result<ctx::ShellContext>(wsh::AssetTable)>;

// Builds the context on a thread of its own with an 8 MiB stack and waits
// for it; the error is the one line start-up prints before exiting 101.
wsh::Result<ctx::ShellContext> build_context_on_thread(const ContextBuilder& build, wsh::AssetTable assets);

// run() with its parts given: returns the exit code instead of exiting.
int start(const ContextBuilder& build, wsh::AssetTable assets);

}  // namespace pelnor
