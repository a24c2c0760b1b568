// An installed copy of the application, laid out so that one rename
// replaces it as a whole:
//   <prefix>/lib/<app>/versions/<version>/<app>   each version's executable
//   <prefix>/lib/<app>/current -> versions/<version>   the version that starts
//   <prefix>/bin/<app> -> ../lib/<app>/current/<app>   the launcher
// A copy that runs from anywhere else (its build tree) is not installed.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "wsh/types.hpp"

namespace wsh {

struct Installation {
  std::filesystem::path root;  // <prefix>/lib/<app>
  std::string app;             // the executable's name
  std::string running;         // the directory under versions/ this process started from

  std::filesystem::path versions() const { return root / "versions"; }
  // Follows the current link at each start, so it starts whichever version
  // is current then.
  std::filesystem::path launcher() const { return root / "current" / app; }
};

// This process's executable, resolved (read at once: after an update has
// removed it, the link no longer names a file).
Result<std::filesystem::path> own_executable();

// The installation whose version directory holds executable, or the reason
// it is none.
Result<Installation> find_installation(const std::filesystem::path& executable);

}  // namespace wsh
