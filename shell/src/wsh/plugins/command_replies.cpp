/*
 * Builds the "plugin:<id>|<name>" key and the two rejection texts plug-ins answer with, and picks
 * between them according to whether the name appears in a plug-in's list of known commands.
 */
#include "wsh/plugins/command_replies.hpp"

#include <algorithm>

namespace wsh::plugins::detail {

std::string command_key(std::string_view plugin_id, std::string_view name) {
  std::string key = "plugin:";
  key += plugin_id;
  key += '|';
  key += name;
  return key;
}

std::string unavailable_text(std::string_view plugin_id, std::string_view name) {
  return command_key(plugin_id, name) + " is not available on this platform yet";
}

std::string unknown_text(std::string_view plugin_id, std::string_view name) {
  return command_key(plugin_id, name) + " is not a command of this plug-in";
}

void reject_unavailable_or_unknown(std::string_view plugin_id, std::initializer_list<std::string_view> commands,
                                   const std::string& name, InvokeCall& call) {
  // An exact, case-sensitive match; an empty list makes every name unknown.
  const bool known = std::ranges::find(commands, std::string_view(name)) != commands.end();
  call.reject(known ? unavailable_text(plugin_id, name) : unknown_text(plugin_id, name));
}

}  // namespace wsh::plugins::detail
