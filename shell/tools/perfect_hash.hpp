// A minimal perfect hash over a fixed set of keys, found by hash and
// displace: keys fall into buckets, and each bucket gets the displacement
// that sends all its keys to free slots. A look-up then hashes once, reads
// one displacement and probes one slot.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "wsh/types.hpp"

namespace pelnor::embed {

struct PerfectHash {
  std::uint64_t seed = 0;
  std::vector<std::uint32_t> displacements;  // one per bucket
  std::vector<std::uint32_t> slot_keys;      // slot -> index into the key list

  // The slot a key probes; for a key of the set, the slot holding its index.
  // Only meaningful when slot_keys is not empty.
  std::uint32_t slot_of(std::string_view key) const noexcept;
};

// Fails when keys repeat. An empty key list gives an empty hash.
wsh::Result<PerfectHash> build_perfect_hash(std::span<const std::string_view> keys);

}  // namespace pelnor::embed
