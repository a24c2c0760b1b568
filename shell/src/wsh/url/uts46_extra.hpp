// Code points valid under UTS 46 that libidn2 refuses (IDNA2008 disallows them
// or its tables predate them), among those safe to swap for a stand-in letter.
#pragma once

#include <cstdint>

namespace wsh::url::detail {

bool is_uts46_only_valid(std::uint32_t code_point);

}  // namespace wsh::url::detail
