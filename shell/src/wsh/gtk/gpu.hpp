// Whether GL on this machine runs on a GPU, which decides how the service's
// pages are drawn.
#pragma once

#include <filesystem>

namespace wsh::gtk {

// True when a DRM render node exists under dri and Mesa is not told to
// rasterise in software (LIBGL_ALWAYS_SOFTWARE). Without one, GL is the
// CPU's work: a page's GL compositing then buys nothing and costs its web
// process tens of MiB of buffers.
bool has_gpu_gl(const std::filesystem::path& dri = "/dev/dri");

}  // namespace wsh::gtk
