// The directory where the single-instance guard keeps its lock file and its
// socket: reachable by this user only, so no other user can take over the
// lock, connect, or plant a socket of their own.
#pragma once

#include <filesystem>
#include <string_view>

#include "wsh/types.hpp"

namespace wsh::plugins::detail {

// $XDG_RUNTIME_DIR/<identifier> when XDG_RUNTIME_DIR is an absolute path,
// else <identifier> in the user's cache directory ($XDG_CACHE_HOME, else
// ~/.cache, made when missing). Creates it (mode 0700) when missing, then
// refuses it unless it is a real directory owned by this user with no group
// or world access, inside a parent that only this user (or root, with the
// sticky bit) can change.
Result<std::filesystem::path> prepare_instance_dir(std::string_view identifier);

}  // namespace wsh::plugins::detail
