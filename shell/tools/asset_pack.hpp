// The asset table as the generator builds it: compressed values, each
// distinct content stored once, and the perfect hash over the keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "asset_files.hpp"
#include "perfect_hash.hpp"
#include "wsh/types.hpp"

namespace pelnor::embed {

struct PackedEntry {
  std::string key;
  std::size_t value = 0;          // index into PackedTable::values
  std::size_t original_size = 0;  // bytes before compression
};

struct PackedTable {
  std::vector<std::vector<std::uint8_t>> values;  // Brotli streams
  std::vector<PackedEntry> entries;               // sorted by key
  PerfectHash hash;                               // slot_keys index entries
};

// Files may come in any order; the table is the same for the same files.
// Files with identical bytes share one value. Fails on a repeated key.
wsh::Result<PackedTable> pack_assets(std::vector<AssetFile> files);

}  // namespace pelnor::embed
