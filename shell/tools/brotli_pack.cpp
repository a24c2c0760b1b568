#include "brotli_pack.hpp"

#include <brotli/encode.h>

namespace pelnor::embed {

wsh::Result<std::vector<std::uint8_t>> brotli_compress(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()));
  if (out.empty()) out.resize(bytes.size() + 1024);  // 0 means "too large to tell"
  std::size_t size = out.size();
  // The largest window lets the megabyte script bundle refer back across
  // all of itself; the decoder needs nothing extra for it.
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_MAX_WINDOW_BITS, BROTLI_MODE_GENERIC, bytes.size(),
                             bytes.data(), &size, out.data()))
    return wsh::fail("brotli compression failed");
  out.resize(size);
  return out;
}

}  // namespace pelnor::embed
