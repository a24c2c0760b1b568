// The command authority: which plug-in commands the application's pages may
// call (CommandAccessTable) and the vocabulary it is worked out from
// (PermissionCatalogue). Plain records, fixed once the context is built.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace wsh {

// A scope entry: null, boolean, number, text, list or map.
using AccessValue = nlohmann::json;

// One grant of a command: for which kind of page, in which windows or
// webviews (glob patterns of labels), with which command scope.
struct CommandGrant {
  enum class PageKind { Local, Remote };
  PageKind page_kind = PageKind::Local;
  std::string remote_pattern;  // source text of the URL pattern, for Remote
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  std::optional<std::uint64_t> scope_id;
  friend bool operator==(const CommandGrant&, const CommandGrant&) = default;
};

struct ScopeLists {
  std::vector<AccessValue> allow;
  std::vector<AccessValue> deny;
  friend bool operator==(const ScopeLists&, const ScopeLists&) = default;
};

// Keys are "plugin:<id>|<command>".
using GrantMap = std::map<std::string, std::vector<CommandGrant>>;

struct CommandAccessTable {
  GrantMap allowed;
  GrantMap denied;  // refuses a call even when allowed grants it
  std::map<std::uint64_t, ScopeLists> command_scopes;
  std::map<std::string, ScopeLists> global_scopes;  // by plug-in id
  bool checks_app_commands = false;
};

struct PermissionSpec {
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> commands_allowed;
  std::vector<std::string> commands_denied;
  std::optional<std::vector<AccessValue>> scope_allow;
  std::optional<std::vector<AccessValue>> scope_deny;
  std::optional<std::vector<std::string>> platforms;
  std::optional<std::uint64_t> version;
};

// Members name permissions or sets of the same manifest, or of another one
// when qualified as "<manifest key>:<identifier>".
struct PermissionSetSpec {
  std::string identifier;
  std::string description;
  std::vector<std::string> members;
};

struct PermissionManifest {
  std::optional<PermissionSetSpec> default_set;  // identifier "default"
  std::map<std::string, PermissionSpec> permissions;
  std::map<std::string, PermissionSetSpec> permission_sets;
  std::optional<nlohmann::json> scope_schema;
};

// By manifest key: the plug-in id, or "core:<area>" for the window shell's
// own command sets ("core" groups the areas).
using PermissionCatalogue = std::map<std::string, PermissionManifest>;

}  // namespace wsh
