// The application's embedded pages and files and its default window icon,
// made at build time (shell/tools) and compiled in as constant data.
#pragma once

#include "wsh/context.hpp"

namespace pelnor::ctx {

// Every file of the pages' static export, Brotli-compressed, with a
// perfect-hash look-up. Constant data: nothing to set up at start.
const wsh::AssetTable& embedded_assets();

// icons/32x32.png as 32x32 RGBA pixels (4096 bytes), every one opaque.
wsh::Image default_window_icon();

}  // namespace pelnor::ctx
