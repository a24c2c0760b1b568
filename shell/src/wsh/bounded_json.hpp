// JSON from outside the process, parsed without building a value nested
// deeper than kMaxJsonDepth: copying or printing an nlohmann value recurses
// once per level, and well under a megabyte of "[" nests deep enough to
// overflow a thread's stack.
#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "wsh/types.hpp"

namespace wsh {

inline constexpr std::size_t kMaxJsonDepth = 64;

// The value of text, or a discarded value when text is not JSON. Text that
// nests arrays and objects deeper than kMaxJsonDepth is refused; the error
// reads "nests arrays and objects deeper than 64 levels", to follow the name
// of what was parsed.
Result<nlohmann::json> parse_bounded_json(std::string_view text);

}  // namespace wsh
