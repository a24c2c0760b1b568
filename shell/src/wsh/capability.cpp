/*
 * Expands qualified permission names through the catalogue's permission sets into the single
 * permissions they stand for, and turns a capability's permission list into a command access
 * table. Expander walks sets depth first. It keeps the pairs already reached, so each permission
 * or set is taken once. It also keeps the path of sets still open, so a set met again while open
 * is reported as a cycle. work_out_capability calls expand_permission once per listed name, and
 * check_catalogue calls it once per set so bad members show up before any use.
 */
#include "wsh/capability.hpp"

#include <algorithm>
#include <set>

namespace wsh {

namespace {

struct Expander {
  const PermissionCatalogue& catalogue;
  std::vector<FoundPermission> out;
  std::set<std::pair<std::string, std::string>> done;
  std::vector<std::string> path;  // sets being expanded, for the cycle's text

  Result<> visit(const std::string& manifest_key, const std::string& identifier) {
    const std::string name = manifest_key + ":" + identifier;
    // The path check has to come before the done check: a set still open is already in done, and
    // without this order a cycle would be skipped silently instead of reported.
    if (std::ranges::find(path, name) != path.end()) {
      std::string chain;
      for (const auto& p : path) chain += p + " -> ";
      return fail("permission set cycle: " + chain + name);
    }
    // A permission or set reached a second time, for example through two different sets, adds
    // nothing more.
    if (!done.emplace(manifest_key, identifier).second) return {};

    auto m = catalogue.find(manifest_key);
    if (m == catalogue.end()) return fail("unknown permission manifest \"" + manifest_key + "\" in " + name);
    const PermissionManifest& manifest = m->second;
    if (auto p = manifest.permissions.find(identifier); p != manifest.permissions.end()) {
      out.push_back({manifest_key, &p->second});
      return {};
    }
    const PermissionSetSpec* set = nullptr;
    // The identifier "default" means the manifest's default set when it has one; a plain
    // permission of that identifier was already matched above.
    if (identifier == "default" && manifest.default_set) {
      set = &*manifest.default_set;
    } else if (auto s = manifest.permission_sets.find(identifier); s != manifest.permission_sets.end()) {
      set = &s->second;
    }
    if (!set) return fail("unknown permission \"" + name + "\"");

    path.push_back(name);
    for (const auto& member : set->members) {
      // Manifest keys may hold a colon themselves ("core:path"), identifiers never.
      const auto colon = member.rfind(':');
      // A member "core:path:read" splits at its last colon into manifest "core:path" and
      // identifier "read"; a member without a colon belongs to the set's own manifest.
      auto r = colon == std::string::npos ? visit(manifest_key, member)
                                          : visit(member.substr(0, colon), member.substr(colon + 1));
      if (!r) return r;
    }
    path.pop_back();
    return {};
  }
};

}  // namespace

Result<std::vector<FoundPermission>> expand_permission(const PermissionCatalogue& catalogue,
                                                       std::string_view qualified) {
  // For example, "core:window:default" gives manifest key "core:window" and identifier "default".
  const auto colon = qualified.rfind(':');
  if (colon == std::string_view::npos) return fail("permission \"" + std::string(qualified) + "\" names no manifest");
  Expander e{catalogue, {}, {}, {}};
  auto r = e.visit(std::string(qualified.substr(0, colon)), std::string(qualified.substr(colon + 1)));
  if (!r) return std::unexpected(r.error());
  return std::move(e.out);
}

Result<> check_catalogue(const PermissionCatalogue& catalogue) {
  for (const auto& [key, manifest] : catalogue) {
    std::vector<std::string> sets;
    if (manifest.default_set) sets.push_back("default");
    for (const auto& [id, set] : manifest.permission_sets) sets.push_back(id);
    for (const auto& id : sets)
      if (auto r = expand_permission(catalogue, key + ":" + id); !r) return std::unexpected(r.error());
  }
  return {};
}

std::string plugin_id_of(std::string_view manifest_key) {
  constexpr std::string_view core = "core:";
  if (manifest_key.starts_with(core)) return std::string(manifest_key.substr(core.size()));
  return std::string(manifest_key);
}

Result<CommandAccessTable> work_out_capability(const PermissionCatalogue& catalogue, const Capability& capability) {
  CommandGrant base;
  base.page_kind = CommandGrant::PageKind::Local;
  base.windows = capability.windows;
  base.webviews = capability.webviews;

  CommandAccessTable table;
  // Scope ids start at 1 and go up by one for each permission that has commands and a non-empty
  // scope.
  std::uint64_t next_scope = 1;
  auto add = [](GrantMap& map, const std::string& key, const CommandGrant& grant) {
    auto& grants = map[key];
    if (std::ranges::find(grants, grant) == grants.end()) grants.push_back(grant);
  };
  for (const auto& name : capability.permissions) {
    auto found = expand_permission(catalogue, name);
    if (!found) return std::unexpected(found.error());
    for (const auto& [manifest, permission] : *found) {
      const std::string id = plugin_id_of(manifest);
      const ScopeLists scope{permission->scope_allow.value_or(std::vector<AccessValue>{}),
                             permission->scope_deny.value_or(std::vector<AccessValue>{})};
      // A permission naming no commands makes no grant; its scope lists join its plug-in's global
      // scope, under "window" for manifest "core:window".
      if (permission->commands_allowed.empty() && permission->commands_denied.empty()) {
        auto& global = table.global_scopes[id];
        global.allow.insert(global.allow.end(), scope.allow.begin(), scope.allow.end());
        global.deny.insert(global.deny.end(), scope.deny.begin(), scope.deny.end());
        continue;
      }
      CommandGrant grant = base;
      if (!scope.allow.empty() || !scope.deny.empty()) {
        grant.scope_id = next_scope++;
        table.command_scopes[*grant.scope_id] = scope;
      }
      // Keys read "plugin:<id>|<command>", such as "plugin:window|show"; add leaves out a grant
      // equal to one already listed under that key.
      for (const auto& c : permission->commands_allowed) add(table.allowed, "plugin:" + id + "|" + c, grant);
      for (const auto& c : permission->commands_denied) add(table.denied, "plugin:" + id + "|" + c, grant);
    }
  }
  table.checks_app_commands = false;
  return table;
}

}  // namespace wsh
