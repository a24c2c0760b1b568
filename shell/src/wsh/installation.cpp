/*
 * Reads this process's executable path from /proc/self/exe and decides whether that path sits
 * inside a versioned installation layout, returning its root, app name and running version
 * directory. own_executable resolves the link once, at call time; find_installation works on
 * whatever path it is handed, using only path names and a single lstat.
 */
#include "wsh/installation.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace wsh {

Result<std::filesystem::path> own_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("could not read /proc/self/exe: " + ec.message());
  return path;
}

Result<Installation> find_installation(const std::filesystem::path& executable) {
  const auto not_installed = [&] {
    return fail("this copy of the application is not installed (it runs from " + executable.string() +
                ", not from an installed lib/<name>/versions/<version> directory), so it cannot update itself; "
                "install it with cmake --install to get updates");
  };
  const auto version_dir = executable.parent_path();
  const auto versions = version_dir.parent_path();
  const auto root = versions.parent_path();
  // Example: /usr/lib/app/versions/1.2/app gives root /usr/lib/app, whose name "app" matches the
  // executable's, so it passes; a relative path fails at once.
  if (!executable.is_absolute() || versions.filename() != "versions" || root.filename() != executable.filename())
    return not_installed();
  struct stat link {};
  // lstat, not stat: current must itself be a symbolic link (even a dangling one), while a real
  // directory or file named current is refused.
  if (::lstat((root / "current").c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return not_installed();
  return Installation{
      .root = root,
      .app = executable.filename().string(),
      .running = version_dir.filename().string(),
  };
}

}  // namespace wsh
