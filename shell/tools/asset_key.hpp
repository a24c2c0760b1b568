// The key hash and slot arithmetic of the embedded asset table. The
// generator and the generated look-up both use these, so the table built at
// build time and the probe at run time always agree.
#pragma once

#include <cstdint>
#include <string_view>

namespace pelnor::embed {

// 64-bit hash of an asset key under a seed chosen when the table is built.
std::uint64_t asset_key_hash(std::string_view key, std::uint64_t seed) noexcept;

// The bucket a hash falls into, of `buckets` (> 0).
std::uint32_t asset_bucket(std::uint64_t hash, std::uint32_t buckets) noexcept;

// The slot, of `slots` (> 0), that a hash takes under its bucket's displacement.
std::uint32_t asset_slot(std::uint64_t hash, std::uint32_t displacement, std::uint32_t slots) noexcept;

}  // namespace pelnor::embed
