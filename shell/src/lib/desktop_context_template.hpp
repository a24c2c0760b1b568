// The desktop context script's template (desktop_context.js), embedded at
// build time. Its placeholders are replaced by desktop_context_script.
#pragma once

#include <string_view>

namespace pelnor {

extern const std::string_view DESKTOP_CONTEXT_TEMPLATE;
inline constexpr std::string_view DESKTOP_CONTEXT_PLACEHOLDER = "PELNOR_CONTEXT_JSON";
inline constexpr std::string_view HOME_HOST_PLACEHOLDER = "PELNOR_HOME_HOST_JSON";

}  // namespace pelnor
