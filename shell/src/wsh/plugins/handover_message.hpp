// What a second launch sends to the running instance: one frame, a 4-byte
// big-endian body length followed by the JSON body
// {"args": [argv...], "cwd": "/abs/dir"}. The running instance answers a
// frame it accepted with one acknowledgement byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "wsh/types.hpp"

namespace wsh::plugins::detail {

struct Handover {
  std::vector<std::string> args;
  std::string cwd;
  friend bool operator==(const Handover&, const Handover&) = default;
};

inline constexpr std::size_t kHandoverHeaderBytes = 4;
inline constexpr std::size_t kMaxHandoverBody = 64 * 1024;
inline constexpr char kHandoverAck = 'A';

// The whole frame. Arguments that would push the body past the limit are
// dropped from the end; invalid UTF-8 is replaced.
std::string encode_handover(const Handover& message);

// The body length of a frame header; fails past the limit or for zero.
Result<std::size_t> decode_handover_length(std::array<unsigned char, kHandoverHeaderBytes> header);

// The body; fails unless it is exactly the object above with an absolute cwd.
Result<Handover> decode_handover(std::string_view body);

}  // namespace wsh::plugins::detail
