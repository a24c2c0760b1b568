// The default window icon as compiled in, and the checks the icon tool makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "assets/embedded_assets.hpp"
#include "icon_source.hpp"
#include "png_rgba.hpp"

namespace {

// Requires 32 by 32 pixels of four bytes each, 32 * 32 * 4 = 4096 bytes, with every fourth byte
// (the alpha) at 255; the failure message names the pixel, byte i / 4.
TEST(WindowIcon, IsTheDecoded32x32IconFullyOpaque) {
  const wsh::Image icon = pelnor::ctx::default_window_icon();
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  for (std::size_t i = 3; i < icon.rgba.size(); i += 4) ASSERT_EQ(icon.rgba[i], 255) << "pixel " << i / 4;

  // The compiled-in pixels must equal, byte for byte and in length, what the PNG decoder makes of
  // the source image.
  auto png = pelnor::embed::read_png_rgba(PELNOR_SOURCE_DIR "/shell/icons/32x32.png");
  ASSERT_TRUE(png.has_value()) << png.error();
  EXPECT_TRUE(std::equal(icon.rgba.begin(), icon.rgba.end(), png->rgba.begin(), png->rgba.end()));
  // Not one flat colour: the picture really is in there.
  std::set<std::uint32_t> colours;
  // Packs red, green and blue into one 24-bit value per pixel; counting the distinct values shows
  // a real picture rather than a flat fill.
  for (std::size_t i = 0; i < icon.rgba.size(); i += 4)
    colours.insert(icon.rgba[i] << 16 | icon.rgba[i + 1] << 8 | icon.rgba[i + 2]);
  EXPECT_GT(colours.size(), 50u);
}

// An all-255 32 by 32 image passes; lowering only pixel 31's alpha (byte 4 * 31 + 3 = 127) to 254,
// or using 48 by 48 pixels, makes icon_source return no value.
TEST(WindowIcon, TheToolRefusesAWrongSizeOrATransparentPixel) {
  pelnor::embed::RgbaImage ok{32, 32, std::vector<std::uint8_t>(4096, 255)};
  EXPECT_TRUE(pelnor::embed::icon_source(ok).has_value());

  auto clear_pixel = ok;
  clear_pixel.rgba[4 * 31 + 3] = 254;
  EXPECT_FALSE(pelnor::embed::icon_source(clear_pixel).has_value());

  pelnor::embed::RgbaImage big{48, 48, std::vector<std::uint8_t>(48 * 48 * 4, 255)};
  EXPECT_FALSE(pelnor::embed::icon_source(big).has_value());
}

}  // namespace
