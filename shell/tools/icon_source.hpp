// The C++ source of the default window icon: its raw pixels as constant
// data, defining pelnor::ctx::default_window_icon().
#pragma once

#include <string>

#include "png_rgba.hpp"
#include "wsh/types.hpp"

namespace pelnor::embed {

// The window icon must be 32x32 and fully opaque: the tray shows it as it is.
wsh::Result<std::string> icon_source(const RgbaImage& icon);

}  // namespace pelnor::embed
