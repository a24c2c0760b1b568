// Brotli compression of one asset at the encoder's strongest setting.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "wsh/types.hpp"

namespace pelnor::embed {

wsh::Result<std::vector<std::uint8_t>> brotli_compress(std::span<const std::uint8_t> bytes);

}  // namespace pelnor::embed
