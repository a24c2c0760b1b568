#include "asset_files.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

namespace pelnor::embed {

namespace {

wsh::Result<std::vector<std::uint8_t>> read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return wsh::fail("cannot open " + p.string());
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return wsh::fail("cannot read " + p.string());
  return bytes;
}

}  // namespace

wsh::Result<std::vector<AssetFile>> read_asset_files(const std::filesystem::path& dir) {
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) return wsh::fail("not a directory: " + dir.string());

  std::vector<AssetFile> files;
  const auto options = std::filesystem::directory_options::follow_directory_symlink;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, options, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    auto bytes = read_bytes(it->path());
    if (!bytes) return std::unexpected(bytes.error());
    // generic_string gives "/" between parts whatever the platform.
    std::string key = "/" + it->path().lexically_relative(dir).generic_string();
    files.push_back({std::move(key), std::move(*bytes), it->path()});
  }
  if (ec) return wsh::fail("cannot list " + dir.string() + ": " + ec.message());
  std::sort(files.begin(), files.end(), [](const AssetFile& a, const AssetFile& b) { return a.key < b.key; });
  return files;
}

}  // namespace pelnor::embed
