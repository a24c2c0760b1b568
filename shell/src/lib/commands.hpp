// The eight shell commands that the application's own pages call.
#pragma once

#include "wsh/app.hpp"

namespace pelnor {

// The command handler: takes the eight shell commands (and answers them,
// the asynchronous ones later on the runtime); false for any other name.
bool handle_invoke(wsh::InvokeCall& call);

}  // namespace pelnor
