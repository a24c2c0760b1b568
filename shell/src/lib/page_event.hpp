// Page events: the one way the shell talks to its own pages.
#pragma once

#include <string>
#include <string_view>

namespace pelnor {

// One line of script raising the window CustomEvent name with detail, a
// script expression inserted as it is.
std::string page_event_script(std::string_view name, std::string_view detail);

// text as a double-quoted script string literal (quote and backslash escaped).
std::string quoted_script_string(std::string_view text);

}  // namespace pelnor
