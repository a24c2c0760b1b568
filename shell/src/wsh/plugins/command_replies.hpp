// Shared answers of the plug-ins: the command key and the rejections for a
// command that is known but not carried out here, or not known at all.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "wsh/app.hpp"

namespace wsh::plugins::detail {

// "plugin:<id>|<name>".
std::string command_key(std::string_view plugin_id, std::string_view name);

// "plugin:<id>|<name> is not available on this platform yet".
std::string unavailable_text(std::string_view plugin_id, std::string_view name);

// "plugin:<id>|<name> is not a command of this plug-in".
std::string unknown_text(std::string_view plugin_id, std::string_view name);

// Answers a call of one of commands with the unavailable text, anything else
// with the unknown text.
void reject_unavailable_or_unknown(std::string_view plugin_id, std::initializer_list<std::string_view> commands,
                                   const std::string& name, InvokeCall& call);

}  // namespace wsh::plugins::detail
