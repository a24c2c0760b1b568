// Installs a verified update package into an installation beside the
// running version and makes it current with one rename, so that a crash or
// a kill at any moment leaves either the old or the new version current and
// complete. Older versions are removed only after the swap.
#pragma once

#include "wsh/context.hpp"
#include "wsh/installation.hpp"
#include "wsh/types.hpp"

namespace wsh::plugins {

// Whether this user can add and replace versions of the installation.
Result<> check_writable(const Installation& installation);

// Makes a file for the package inside the installation (so that it lives on
// the same file system and disappears when closed); its descriptor.
Result<int> open_package_file(const Installation& installation);

// Unpacks the package at package_fd as versions/<version>, checks that it
// holds the executable, makes it current and removes the other versions.
// Refuses a version that is not newer than the current one.
Result<> install_package(const Installation& installation, int package_fd, const SemVer& version);

}  // namespace wsh::plugins
