// Reading the static export: every regular file under a directory, keyed by
// its URL path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "wsh/types.hpp"

namespace pelnor::embed {

struct AssetFile {
  std::string key;  // "/" + path inside the directory, "/" between parts
  std::vector<std::uint8_t> bytes;
  std::filesystem::path path;  // where it was read from
};

// Every file under dir (hidden ones included, symbolic links followed),
// sorted by key. Fails when dir is not a directory or a file can't be read.
wsh::Result<std::vector<AssetFile>> read_asset_files(const std::filesystem::path& dir);

}  // namespace pelnor::embed
