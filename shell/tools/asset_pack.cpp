#include "asset_pack.hpp"

#include <algorithm>
#include <map>
#include <string_view>

#include "brotli_pack.hpp"

namespace pelnor::embed {

wsh::Result<PackedTable> pack_assets(std::vector<AssetFile> files) {
  std::sort(files.begin(), files.end(), [](const AssetFile& a, const AssetFile& b) { return a.key < b.key; });

  PackedTable t;
  // Values are numbered in key order of their first file, so the output
  // never depends on the order the files were listed in.
  std::map<std::vector<std::uint8_t>, std::size_t> by_content;
  for (const auto& f : files) {
    auto [it, fresh] = by_content.try_emplace(f.bytes, t.values.size());
    if (fresh) {
      auto packed = brotli_compress(f.bytes);
      if (!packed) return std::unexpected(packed.error() + " for " + f.key);
      t.values.push_back(std::move(*packed));
    }
    t.entries.push_back({f.key, it->second, f.bytes.size()});
  }

  std::vector<std::string_view> keys;
  keys.reserve(t.entries.size());
  for (const auto& e : t.entries) keys.push_back(e.key);
  auto hash = build_perfect_hash(keys);
  if (!hash) return std::unexpected(hash.error());
  t.hash = std::move(*hash);
  return t;
}

}  // namespace pelnor::embed
