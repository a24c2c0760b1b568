#include "png_rgba.hpp"

#include <png.h>

#include <cstring>

namespace pelnor::embed {

wsh::Result<RgbaImage> read_png_rgba(const std::filesystem::path& path) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str()))
    return wsh::fail("cannot read " + path.string() + ": " + image.message);
  image.format = PNG_FORMAT_RGBA;
  RgbaImage out;
  out.width = image.width;
  out.height = image.height;
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    std::string why = image.message;
    png_image_free(&image);
    return wsh::fail("cannot decode " + path.string() + ": " + why);
  }
  return out;
}

}  // namespace pelnor::embed
