// Decoding a PNG file into 8-bit RGBA pixels (libpng), for build tools.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "wsh/types.hpp"

namespace pelnor::embed {

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // rows top to bottom, 4 bytes a pixel
};

// Any PNG colour type and depth comes out as 8-bit red, green, blue, alpha.
wsh::Result<RgbaImage> read_png_rgba(const std::filesystem::path& path);

}  // namespace pelnor::embed
