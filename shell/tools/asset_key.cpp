#include "asset_key.hpp"

namespace pelnor::embed {

namespace {

// Final mix of splitmix64: spreads every input bit over the whole word.
constexpr std::uint64_t mix(std::uint64_t x) noexcept {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

}  // namespace

std::uint64_t asset_key_hash(std::string_view key, std::uint64_t seed) noexcept {
  // FNV-1a over the bytes, then a mix so that nearby keys land far apart.
  std::uint64_t h = 0xcbf29ce484222325ULL ^ mix(seed + 0x9e3779b97f4a7c15ULL);
  for (unsigned char c : key) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return mix(h ^ key.size());
}

std::uint32_t asset_bucket(std::uint64_t hash, std::uint32_t buckets) noexcept {
  return static_cast<std::uint32_t>((hash >> 32) % buckets);
}

std::uint32_t asset_slot(std::uint64_t hash, std::uint32_t displacement, std::uint32_t slots) noexcept {
  return static_cast<std::uint32_t>(mix(hash + displacement * 0x9e3779b97f4a7c15ULL) % slots);
}

}  // namespace pelnor::embed
