// Who may call what through the command bridge. The window shell decides
// where a call comes from (the calling webview's committed page, its label
// and its window's label), never the message; this file decides whether the
// call may run.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wsh/access.hpp"

namespace wsh {

struct CallOrigin {
  // The page in the calling webview is served by the embedded-asset scheme.
  bool local = false;
  std::string page_url;
  std::string window;  // label of the window that holds the webview
  std::string webview;
};

// "plugin:<id>|<command>"; any other name is an application command.
bool is_plugin_command(std::string_view name);

// Application commands are answered for the application's own pages only.
bool may_call_app_command(const CallOrigin& origin);

// The grants under which plug-in command key may run from origin, in their
// stored order; nothing when the call is refused: denied for that origin,
// not in the table, or no grant's window or webview pattern matching. A
// remote grant never matches, since no URL pattern is checked here.
std::optional<std::vector<CommandGrant>> granted(const CommandAccessTable& table, std::string_view key,
                                                 const CallOrigin& origin);

// The answer to a refused call.
std::string refusal_text(std::string_view command);

// Shell glob of one label: '*', '?', and classes "[a-z]" or "[!a-z]".
bool glob_match(std::string_view pattern, std::string_view label);

}  // namespace wsh
