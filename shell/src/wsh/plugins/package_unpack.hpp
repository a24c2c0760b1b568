// Unpacks an update package (a gzip-compressed tar archive) into an empty
// directory, refusing anything that could reach outside it: absolute paths,
// ".." components, device files, FIFOs, hard links, links whose target is
// absolute or climbs with "..", and paths through links. Everything is on
// disk before it returns.
#pragma once

#include <cstdint>

#include "wsh/types.hpp"

namespace wsh::plugins {

struct UnpackLimits {
  std::uint64_t max_bytes = 4ull << 30;
  std::uint64_t max_entries = 200000;
};

// Reads the archive from package_fd (from its start) into the directory
// target_dirfd, which must be empty. On failure the directory may hold part
// of the package; the caller removes it.
Result<> unpack_package(int package_fd, int target_dirfd, const UnpackLimits& limits = {});

}  // namespace wsh::plugins
