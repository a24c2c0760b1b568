#include "perfect_hash.hpp"

#include <algorithm>
#include <numeric>
#include <optional>
#include <set>

#include "asset_key.hpp"

namespace pelnor::embed {

namespace {

constexpr std::uint32_t kMaxDisplacement = 1u << 22;
constexpr std::uint64_t kMaxSeed = 64;
constexpr std::uint32_t kFree = UINT32_MAX;

// One attempt under a seed; nothing when some bucket finds no displacement
// (or two keys hash alike), so the caller tries the next seed.
std::optional<PerfectHash> try_seed(std::span<const std::string_view> keys, std::uint64_t seed) {
  const auto n = static_cast<std::uint32_t>(keys.size());
  // About four keys a bucket keeps the displacement list short; the search
  // stays quick for the few dozen keys the table holds.
  const std::uint32_t bucket_count = std::max<std::uint32_t>(1, (n + 3) / 4);

  std::vector<std::uint64_t> hashes(n);
  std::vector<std::vector<std::uint32_t>> buckets(bucket_count);
  for (std::uint32_t i = 0; i < n; ++i) {
    hashes[i] = asset_key_hash(keys[i], seed);
    buckets[asset_bucket(hashes[i], bucket_count)].push_back(i);
  }

  // Largest buckets first, while most slots are still free; ties by bucket
  // number so the result never depends on sort stability.
  std::vector<std::uint32_t> order(bucket_count);
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return buckets[a].size() != buckets[b].size() ? buckets[a].size() > buckets[b].size() : a < b;
  });

  PerfectHash ph;
  ph.seed = seed;
  ph.displacements.assign(bucket_count, 0);
  ph.slot_keys.assign(n, kFree);
  std::vector<std::uint32_t> taken;
  for (std::uint32_t b : order) {
    const auto& members = buckets[b];
    if (members.empty()) continue;
    bool placed = false;
    for (std::uint32_t d = 0; d < kMaxDisplacement && !placed; ++d) {
      taken.clear();
      bool ok = true;
      for (std::uint32_t k : members) {
        const std::uint32_t s = asset_slot(hashes[k], d, n);
        if (ph.slot_keys[s] != kFree || std::find(taken.begin(), taken.end(), s) != taken.end()) {
          ok = false;
          break;
        }
        taken.push_back(s);
      }
      if (!ok) continue;
      for (std::size_t j = 0; j < members.size(); ++j) ph.slot_keys[taken[j]] = members[j];
      ph.displacements[b] = d;
      placed = true;
    }
    if (!placed) return std::nullopt;
  }
  return ph;
}

}  // namespace

std::uint32_t PerfectHash::slot_of(std::string_view key) const noexcept {
  const std::uint64_t h = asset_key_hash(key, seed);
  const auto buckets = static_cast<std::uint32_t>(displacements.size());
  return asset_slot(h, displacements[asset_bucket(h, buckets)], static_cast<std::uint32_t>(slot_keys.size()));
}

wsh::Result<PerfectHash> build_perfect_hash(std::span<const std::string_view> keys) {
  if (std::set<std::string_view>(keys.begin(), keys.end()).size() != keys.size())
    return wsh::fail("perfect hash: keys repeat");
  if (keys.empty()) return PerfectHash{};
  for (std::uint64_t seed = 0; seed < kMaxSeed; ++seed)
    if (auto ph = try_seed(keys, seed)) return std::move(*ph);
  return wsh::fail("perfect hash: no seed separates the keys");
}

}  // namespace pelnor::embed
