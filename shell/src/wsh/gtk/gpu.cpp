#include "wsh/gtk/gpu.hpp"

#include <strings.h>

#include <cstdlib>
#include <system_error>

namespace wsh::gtk {

namespace {

// Mesa's reading of a boolean variable: "1", "true", "y" or "yes" in any
// case; anything else leaves the default, false.
bool mesa_flag(const char* name) {
  const char* raw = std::getenv(name);
  if (!raw) return false;
  for (const char* yes : {"1", "true", "y", "yes"})
    if (::strcasecmp(raw, yes) == 0) return true;
  return false;
}

}  // namespace

bool has_gpu_gl(const std::filesystem::path& dri) {
  if (mesa_flag("LIBGL_ALWAYS_SOFTWARE")) return false;
  std::error_code ec;
  std::filesystem::directory_iterator it(dri, ec), end;
  for (int bounded = 0; !ec && it != end && bounded < 256; it.increment(ec), ++bounded)
    if (it->path().filename().string().starts_with("renderD")) return true;
  return false;
}

}  // namespace wsh::gtk
