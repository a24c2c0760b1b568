// Working out a capability against the permission catalogue: which commands
// a named permission or permission set allows and denies, and the access
// table that a capability's permissions yield.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "wsh/access.hpp"
#include "wsh/types.hpp"

namespace wsh {

// Permissions for local app pages in the named windows and webviews.
struct Capability {
  std::vector<std::string> windows;   // label patterns
  std::vector<std::string> webviews;  // label patterns
  std::vector<std::string> permissions;  // each "<manifest key>:<identifier>"
};

// A permission as found, with the manifest it belongs to.
struct FoundPermission {
  std::string manifest;
  const PermissionSpec* permission = nullptr;
};

// The permissions that qualified ("<manifest key>:<identifier>") stands for:
// itself, or the members of a set (or default set) followed recursively, each
// once, in the order first reached. An unknown identifier or a set that
// contains itself is an error.
Result<std::vector<FoundPermission>> expand_permission(const PermissionCatalogue& catalogue, std::string_view qualified);

// Expands every set of every manifest, so that a name no one uses yet
// cannot hide a dangling member.
Result<> check_catalogue(const PermissionCatalogue& catalogue);

// The plug-in id of a manifest key: the area of "core:<area>", else the key.
std::string plugin_id_of(std::string_view manifest_key);

// One entry per command that the capability's permissions allow or deny,
// each with the capability's grant; a permission with commands and a scope
// gets a command scope of its own, one without commands adds its scope to
// its plug-in's global scope.
Result<CommandAccessTable> work_out_capability(const PermissionCatalogue& catalogue, const Capability& capability);

}  // namespace wsh
