// embed_icon ICON.png OUT.cpp
// Decodes the 32x32 window icon and compiles its raw RGBA pixels in, so the
// program needs no image decoder at run time.
#include <cstdio>

#include "icon_source.hpp"
#include "png_rgba.hpp"
#include "write_file.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: embed_icon ICON.png OUT.cpp\n");
    return 2;
  }
  auto image = pelnor::embed::read_png_rgba(argv[1]);
  if (!image) {
    std::fprintf(stderr, "embed_icon: %s\n", image.error().c_str());
    return 1;
  }
  auto source = pelnor::embed::icon_source(*image);
  if (!source) {
    std::fprintf(stderr, "embed_icon: %s: %s\n", argv[1], source.error().c_str());
    return 1;
  }
  if (auto w = pelnor::embed::write_file(argv[2], *source); !w) {
    std::fprintf(stderr, "embed_icon: %s\n", w.error().c_str());
    return 1;
  }
  return 0;
}
