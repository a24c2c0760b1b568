// The permission catalogue and the access table worked out from the
// application's capability.
#include <gtest/gtest.h>

#include <set>
#include <string_view>

#include "assets/embedded_assets.hpp"
#include "context/shell_context.hpp"
#include "wsh/access_check.hpp"
#include "wsh/capability.hpp"

namespace {

using wsh::AccessValue;
using wsh::PermissionCatalogue;

// Built once, on first use. A build error is recorded as a failure, and the tests then run against
// an empty catalogue.
const PermissionCatalogue& catalogue() {
  static const PermissionCatalogue c = [] {
    auto built = pelnor::ctx::permission_catalogue();
    EXPECT_TRUE(built) << built.error();
    return built ? *built : PermissionCatalogue{};
  }();
  return c;
}

// Splits only on ", " exactly: "a, b" gives two items, "a,b" stays as one item, and empty text
// gives none.
std::vector<std::string> split(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const auto comma = text.find(", ");
    out.emplace_back(text.substr(0, comma));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 2);
  }
  return out;
}

// Allowed and denied commands of a named permission, worked out.
struct Lists {
  // Command names are merged over every permission reached. Allow scopes are appended in expansion
  // order.
  std::set<std::string> allowed, denied;
  std::vector<AccessValue> scope;
};
// Expands a named permission or set into its permissions. A failed expansion records a failure and
// returns empty lists.
Lists work_out(std::string_view name) {
  Lists out;
  auto found = wsh::expand_permission(catalogue(), name);
  EXPECT_TRUE(found) << found.error();
  if (!found) return out;
  // The manifest half of each pair is not needed here.
  for (const auto& [manifest, p] : *found) {
    out.allowed.insert(p->commands_allowed.begin(), p->commands_allowed.end());
    out.denied.insert(p->commands_denied.begin(), p->commands_denied.end());
    if (p->scope_allow) out.scope.insert(out.scope.end(), p->scope_allow->begin(), p->scope_allow->end());
  }
  return out;
}

TEST(PermissionCatalogue, SizesOfEveryManifest) {
  struct Row {
    std::string_view key;
    std::size_t commands, permissions, sets, defaults;
  };
  // Each row gives a manifest's distinct commands, permissions, named sets and default-set size.
  // Only fs has named sets, and in most rows there are twice as many permissions as commands.
  const Row rows[] = {
      {"autostart", 3, 6, 0, 3},      {"core", 0, 0, 0, 9},          {"core:app", 15, 30, 0, 8},
      {"core:event", 4, 8, 0, 4},     {"core:image", 5, 10, 0, 5},   {"core:menu", 22, 44, 0, 22},
      {"core:path", 8, 16, 0, 8},     {"core:resources", 1, 2, 0, 1}, {"core:tray", 12, 24, 0, 12},
      {"core:webview", 18, 36, 0, 4}, {"core:window", 78, 156, 0, 28}, {"dialog", 3, 10, 0, 3},
      {"fs", 27, 140, 151, 3},        {"notification", 16, 32, 0, 16}, {"process", 2, 4, 0, 2},
      {"updater", 4, 8, 0, 4},
  };
  ASSERT_EQ(catalogue().size(), std::size(rows));
  std::size_t commands = 0, permissions = 0, sets = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.key);
    ASSERT_TRUE(catalogue().contains(std::string(row.key)));
    const auto& m = catalogue().at(std::string(row.key));
    std::set<std::string> names;
    for (const auto& [id, p] : m.permissions) {
      EXPECT_EQ(p.identifier, id);
      // No permission in the catalogue carries a description, platforms, a version or a deny
      // scope.
      EXPECT_FALSE(p.description || p.platforms || p.version || p.scope_deny) << id;
      names.insert(p.commands_allowed.begin(), p.commands_allowed.end());
      names.insert(p.commands_denied.begin(), p.commands_denied.end());
    }
    for (const auto& [id, s] : m.permission_sets) {
      EXPECT_EQ(s.identifier, id);
      EXPECT_EQ(s.description, "");
      // Set and permission identifiers never clash within one manifest, so a member name picks
      // exactly one of them.
      EXPECT_FALSE(m.permissions.contains(id)) << "shared identifier " << id;
    }
    EXPECT_EQ(names.size(), row.commands);
    EXPECT_EQ(m.permissions.size(), row.permissions);
    EXPECT_EQ(m.permission_sets.size(), row.sets);
    ASSERT_TRUE(m.default_set);
    EXPECT_EQ(m.default_set->identifier, "default");
    EXPECT_EQ(m.default_set->description, "");
    EXPECT_EQ(m.default_set->members.size(), row.defaults);
    EXPECT_FALSE(m.scope_schema);
    commands += names.size();
    permissions += m.permissions.size();
    sets += m.permission_sets.size();
  }
  // The totals cross-check the rows: commands 3 + 0 + 15 + 4 + 5 + 22 + 8 + 1 + 12 + 18 + 78 + 3 +
  // 27 + 16 + 2 + 4 = 218.
  EXPECT_EQ(commands, 218u);
  EXPECT_EQ(permissions, 526u);
  EXPECT_EQ(sets, 151u);
}

TEST(PermissionCatalogue, TheRulesExceptions) {
  const auto& core = catalogue().at("core");
  // core has no permissions of its own. Its default set lists the default sets of nine core
  // manifests.
  EXPECT_TRUE(core.permissions.empty());
  EXPECT_EQ(core.default_set->members,
            split("core:path:default, core:event:default, core:window:default, core:webview:default, "
                  "core:app:default, core:image:default, core:resources:default, core:menu:default, "
                  "core:tray:default"));

  const auto& fs = catalogue().at("fs").permissions;
  // The lines permission allows two commands but denies only one. The write-file allow also brings
  // open and write.
  EXPECT_EQ(fs.at("allow-read-text-file-lines").commands_allowed,
            split("read_text_file_lines, read_text_file_lines_next"));
  EXPECT_EQ(fs.at("deny-read-text-file-lines").commands_denied, split("read_text_file_lines"));
  EXPECT_EQ(fs.at("allow-write-file").commands_allowed, split("write_file, open, write"));
  EXPECT_EQ(fs.at("deny-write-file").commands_denied, split("write_file"));
  EXPECT_EQ(fs.at("allow-start-accessing-security-scoped-resource").commands_allowed,
            split("start_accessing_security_scoped_resource"));
  // These three fs permissions carry no commands and no scope.
  for (const char* empty : {"scope", "deny-webview-data-linux", "deny-webview-data-windows"}) {
    const auto& p = fs.at(empty);
    EXPECT_TRUE(p.commands_allowed.empty() && p.commands_denied.empty() && !p.scope_allow) << empty;
  }
  // fs:deny-default expands to nothing at all.
  const auto deny_default = work_out("fs:deny-default");
  EXPECT_TRUE(deny_default.allowed.empty() && deny_default.denied.empty() && deny_default.scope.empty());

  // Turns each listed path into one scope value of the form {"path", p}.
  auto paths = [](std::string_view text) {
    std::vector<AccessValue> out;
    for (auto& p : split(text)) out.push_back(AccessValue{{"path", p}});
    return out;
  };
  EXPECT_EQ(*fs.at("scope-app").scope_allow,
            paths("$APPCONFIG, $APPCONFIG/*, $APPDATA, $APPDATA/*, $APPLOCALDATA, $APPLOCALDATA/*, $APPCACHE, "
                  "$APPCACHE/*, $APPLOG, $APPLOG/*"));
  EXPECT_EQ(*fs.at("scope-download-index").scope_allow, paths("$DOWNLOAD"));
  EXPECT_EQ(*fs.at("scope-temp-recursive").scope_allow, paths("$TEMP, $TEMP/**"));
  EXPECT_EQ(catalogue().at("fs").permission_sets.at("allow-home-write-recursive").members,
            split("write-all, scope-home-recursive"));
  std::size_t scoped = 0;
  for (const auto& [id, p] : fs) scoped += p.scope_allow.has_value();
  // 75 of fs's 140 permissions carry an allow scope.
  EXPECT_EQ(scoped, 75u);

  const auto& dialog = catalogue().at("dialog").permissions;
  // Both ask and confirm map onto the single message command.
  EXPECT_EQ(dialog.at("allow-ask").commands_allowed, split("message"));
  EXPECT_EQ(dialog.at("deny-confirm").commands_denied, split("message"));
  EXPECT_EQ(catalogue().at("core:app").permissions.at("allow-wsh-version").commands_allowed, split("wsh_version"));
  EXPECT_EQ(catalogue().at("core:window").default_set->members.back(), "allow-internal-toggle-maximize");
  EXPECT_EQ(catalogue().at("updater").default_set->members,
            split("allow-check, allow-download, allow-install, allow-download-and-install"));
}

// For these three manifests, the default set holds exactly the identifiers that start with
// "allow-".
TEST(PermissionCatalogue, DefaultSetsOfMenuTrayAndNotificationHoldEveryCommand) {
  for (const char* key : {"core:menu", "core:tray", "notification"}) {
    const auto& m = catalogue().at(key);
    std::set<std::string> allows;
    for (const auto& [id, p] : m.permissions)
      if (id.starts_with("allow-")) allows.insert(id);
    EXPECT_EQ(std::set<std::string>(m.default_set->members.begin(), m.default_set->members.end()), allows) << key;
  }
}

// fs:default expands to seven commands for reading, listing, mkdir and exists, with no denial and
// no scope.
TEST(PermissionCatalogue, FsDefaultSetWorksOut) {
  const auto fs = work_out("fs:default");
  EXPECT_EQ(fs.allowed, (std::set<std::string>{"mkdir", "read_dir", "read_file", "read_text_file",
                                               "read_text_file_lines", "read_text_file_lines_next", "exists"}));
  EXPECT_TRUE(fs.denied.empty());
  EXPECT_TRUE(fs.scope.empty());
}

// A broken set is an error of building the context, not a silent gap.
TEST(Capability, UnknownMembersAndCyclesAreErrors) {
  // A small catalogue built by hand. It has a two-set cycle, a member that does not exist, a
  // member from an unknown manifest, and a diamond where allow-a is reached twice.
  PermissionCatalogue c;
  auto& m = c["demo"];
  m.permissions["allow-a"] = {.identifier = "allow-a", .commands_allowed = {"a"}};
  m.permission_sets["loop-1"] = {"loop-1", "", {"allow-a", "loop-2"}};
  m.permission_sets["loop-2"] = {"loop-2", "", {"loop-1"}};
  m.permission_sets["dangling"] = {"dangling", "", {"allow-b"}};
  m.permission_sets["elsewhere"] = {"elsewhere", "", {"other:default"}};
  m.permission_sets["diamond"] = {"diamond", "", {"allow-a", "again"}};
  m.permission_sets["again"] = {"again", "", {"allow-a"}};

  struct Case {
    std::string_view name;
    std::string_view error;  // empty: works out
  } cases[] = {
      {"demo:diamond", ""},
      {"demo:loop-1", "permission set cycle: demo:loop-1 -> demo:loop-2 -> demo:loop-1"},
      {"demo:dangling", "unknown permission \"demo:allow-b\""},
      {"demo:elsewhere", "unknown permission manifest \"other\" in other:default"},
      {"demo:allow-z", "unknown permission \"demo:allow-z\""},
      {"allow-a", "permission \"allow-a\" names no manifest"},
  };
  // Errors spell out the full cycle path. A name without a manifest prefix is refused. The diamond
  // yields allow-a once.
  for (const auto& [name, error] : cases) {
    auto r = wsh::expand_permission(c, name);
    if (error.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->size(), 1u) << "each permission once";
    } else {
      ASSERT_FALSE(r) << name;
      EXPECT_EQ(r.error(), error);
    }
  }
  // The whole catalogue fails its check, and so does a capability that names a set in the cycle.
  EXPECT_FALSE(wsh::check_catalogue(c));
  EXPECT_FALSE(wsh::work_out_capability(c, {.windows = {}, .webviews = {}, .permissions = {"demo:loop-2"}}));
}

// A permission with both commands and a scope puts that scope on its commands through scope_id. A
// permission with a scope but no commands gives a plugin-wide scope. Denied commands appear under
// their own key.
TEST(Capability, ScopesGoToTheirCommandOrToThePluginAndDenialsAreKept) {
  PermissionCatalogue c;
  auto& m = c["files"];
  m.permissions["read"] = {.identifier = "read", .commands_allowed = {"read"}, .scope_allow = {{{{"path", "$A"}}}}};
  m.permissions["scope"] = {.identifier = "scope", .scope_allow = {{{{"path", "$B"}}}}};
  m.permissions["deny-write"] = {.identifier = "deny-write", .commands_denied = {"write"}};
  auto t = wsh::work_out_capability(c, {.windows = {"w"}, .webviews = {}, .permissions = {"files:read", "files:scope",
                                                                                           "files:deny-write"}});
  ASSERT_TRUE(t) << t.error();
  // Keys have the form "plugin:" + manifest + "|" + command.
  ASSERT_EQ(t->allowed.at("plugin:files|read").size(), 1u);
  const auto scope_id = t->allowed.at("plugin:files|read")[0].scope_id;
  ASSERT_TRUE(scope_id);
  EXPECT_EQ(t->command_scopes.at(*scope_id).allow, (std::vector<AccessValue>{{{"path", "$A"}}}));
  EXPECT_EQ(t->global_scopes.at("files").allow, (std::vector<AccessValue>{{{"path", "$B"}}}));
  EXPECT_TRUE(t->denied.contains("plugin:files|write"));
}

TEST(AccessTable, EveryKeyWithItsOneLocalGrant) {
  auto ctx = pelnor::ctx::build_shell_context(pelnor::ctx::embedded_assets());
  ASSERT_TRUE(ctx) << ctx.error();
  const auto& t = ctx->access;
  // Builds the context from the real embedded assets and checks its 16 permissions.
  EXPECT_EQ(ctx->permissions.size(), 16u);

  const std::pair<std::string_view, std::string_view> groups[] = {
      {"app", "bundle_type, identifier, name, register_listener, remove_listener, supports_multiple_windows, "
              "version, wsh_version"},
      {"dialog", "message, open, save"},
      {"event", "emit, emit_to, listen, unlisten"},
      {"fs", "exists, mkdir, read_dir, read_file, read_text_file, read_text_file_lines, read_text_file_lines_next, "
             "write_text_file"},
      {"image", "from_bytes, from_path, new, rgba, size"},
      {"menu", "append, create_default, get, insert, is_checked, is_enabled, items, new, popup, prepend, remove, "
               "remove_at, set_accelerator, set_as_app_menu, set_as_help_menu_for_nsapp, set_as_window_menu, "
               "set_as_windows_menu_for_nsapp, set_checked, set_enabled, set_icon, set_text, text"},
      {"notification", "batch, cancel, check_permissions, create_channel, delete_channel, get_active, get_pending, "
                       "is_permission_granted, list_channels, notify, permission_state, register_action_types, "
                       "register_listener, remove_active, request_permission, show"},
      {"path", "basename, dirname, extname, is_absolute, join, normalize, resolve, resolve_directory"},
      {"process", "restart"},
      {"resources", "close"},
      {"tray", "get_by_id, new, remove_by_id, set_icon, set_icon_as_template, set_icon_with_as_template, set_menu, "
               "set_show_menu_on_left_click, set_temp_dir_path, set_title, set_tooltip, set_visible"},
      {"updater", "check, download, download_and_install, install"},
      {"webview", "get_all_webviews, internal_toggle_devtools, webview_position, webview_size"},
      {"window", "activity_name, available_monitors, current_monitor, cursor_position, get_all_windows, "
                 "inner_position, inner_size, internal_toggle_maximize, is_always_on_top, is_closable, is_decorated, "
                 "is_enabled, is_focused, is_fullscreen, is_maximizable, is_maximized, is_minimizable, is_minimized, "
                 "is_resizable, is_visible, monitor_from_point, outer_position, outer_size, primary_monitor, "
                 "scale_factor, scene_identifier, theme, title"},
  };
  // Ids and commands are listed alphabetically, so the comparison also needs the table to iterate
  // its keys in that order. 8 + 3 + 4 + 8 + 5 + 22 + 16 + 8 + 1 + 1 + 12 + 4 + 4 + 28 = 124.
  std::vector<std::string> expected;
  for (const auto& [id, commands] : groups)
    for (const auto& c : split(commands)) expected.push_back("plugin:" + std::string(id) + "|" + c);
  ASSERT_EQ(expected.size(), 124u);
  std::vector<std::string> keys;
  for (const auto& [key, grants] : t.allowed) keys.push_back(key);
  EXPECT_EQ(keys, expected);

  wsh::CommandGrant grant;
  grant.page_kind = wsh::CommandGrant::PageKind::Local;
  grant.windows = {"main", "splash"};
  grant.webviews = {"network-overlay", "sidebar-toggle", "splash", "update-overlay"};
  // Each key holds exactly this one grant: local pages, two window labels and four webview labels.
  for (const auto& [key, grants] : t.allowed) EXPECT_EQ(grants, std::vector<wsh::CommandGrant>{grant}) << key;
  EXPECT_TRUE(t.denied.empty());
  EXPECT_TRUE(t.command_scopes.empty());
  ASSERT_EQ(t.global_scopes.size(), 1u);
  // fs has a global scope entry with both lists empty.
  EXPECT_EQ(t.global_scopes.at("fs"), wsh::ScopeLists{});
  EXPECT_FALSE(t.checks_app_commands);
}

// The trust rule on the real table, before any webview is involved.
TEST(AccessCheck, TheTableDecidesByPageKindThenLabels) {
  auto ctx = pelnor::ctx::build_shell_context(pelnor::ctx::embedded_assets());
  ASSERT_TRUE(ctx) << ctx.error();
  const auto& table = ctx->access;
  // A call runs only from a local page whose window or webview label matches a grant. Commands
  // that are not in the table never run, and that includes versions that differ only in letter
  // case or a trailing space.
  struct Case {
    std::string_view key;
    bool local;
    std::string_view window, webview;
    bool runs;
  } cases[] = {
      {"plugin:updater|download_and_install", true, "main", "update-overlay", true},
      {"plugin:process|restart", true, "main", "update-overlay", true},
      {"plugin:updater|check", true, "main", "sidebar-toggle", true},
      {"plugin:updater|check", true, "splash", "splash", true},
      {"plugin:updater|check", true, "main", "unnamed", true},  // through the window pattern
      {"plugin:updater|check", true, "other", "network-overlay", true},  // through the webview pattern
      {"plugin:updater|check", false, "main", "content", false},
      {"plugin:updater|check", false, "main", "update-overlay", false},  // a remote page in an app webview
      {"plugin:updater|check", true, "other", "content", false},
      {"plugin:process|exit", true, "main", "update-overlay", false},
      {"plugin:window|set_title", true, "splash", "splash", false},
      {"plugin:webview|create_webview", true, "main", "sidebar-toggle", false},
      {"plugin:autostart|enable", true, "main", "update-overlay", false},
      {"plugin:autostart|disable", true, "splash", "splash", false},
      {"plugin:autostart|is_enabled", true, "main", "network-overlay", false},
      {"plugin:fs|scope-app-index", true, "main", "update-overlay", false},
      {"plugin:updater|Check", true, "main", "update-overlay", false},
      {"plugin:updater|check ", true, "main", "update-overlay", false},
  };
  for (const auto& c : cases) {
    // Only the local flag picks the origin URL; the labels come from each case.
    const wsh::CallOrigin origin{c.local, c.local ? "pelnor-app://localhost/" : "https://pelnor.ru/",
                                 std::string(c.window), std::string(c.webview)};
    const auto grants = wsh::granted(table, c.key, origin);
    EXPECT_EQ(grants.has_value(), c.runs) << c.key << " from " << c.window << "/" << c.webview;
    // A granted call receives the key's whole stored grant list.
    if (grants) EXPECT_EQ(*grants, table.allowed.at(std::string(c.key)));
  }
  // Shell commands are not in the table; only their own rule applies.
  EXPECT_FALSE(wsh::is_plugin_command("navigate_home"));
  // Shell commands are decided by the page alone: a local page may call them and a remote page may
  // not.
  EXPECT_TRUE(wsh::may_call_app_command({true, "pelnor-app://localhost/sidebar-toggle", "main", "sidebar-toggle"}));
  EXPECT_FALSE(wsh::may_call_app_command({false, "https://pelnor.ru/", "main", "content"}));
}

TEST(AccessCheck, DeniedComesFirstAndGrantsArriveInStoredOrder) {
  // by_window matches "main" through "m*", and by_webview matches "ob" through "o[a-c]".
  wsh::CommandGrant by_window{.windows = {"m*"}}, by_webview{.webviews = {"o[a-c]"}}, remote{};
  remote.page_kind = wsh::CommandGrant::PageKind::Remote;
  remote.windows = {"*"};
  wsh::CommandAccessTable t;
  t.allowed["plugin:x|both"] = {by_webview, remote, by_window};
  t.allowed["plugin:x|gone"] = {by_window};
  t.denied["plugin:x|gone"] = {wsh::CommandGrant{.webviews = {"nothing-matches"}}};
  const wsh::CallOrigin origin{true, "pelnor-app://localhost/", "main", "ob"};
  // The remote grant is skipped for a local origin. The other two come back in the order they were
  // stored.
  EXPECT_EQ(wsh::granted(t, "plugin:x|both", origin), (std::vector<wsh::CommandGrant>{by_webview, by_window}));
  // The denial blocks the key even though its webview pattern matches no label.
  EXPECT_EQ(wsh::granted(t, "plugin:x|gone", origin), std::nullopt);  // denial looks at the page kind only
  // A remote origin gets no grant here, even though the remote grant's window pattern is "*".
  EXPECT_EQ(wsh::granted(t, "plugin:x|both", {false, "https://a.test/", "main", "ob"}), std::nullopt);
}

TEST(AccessCheck, LabelGlobs) {
  struct Case {
    std::string_view pattern, label;
    bool match;
  } cases[] = {
      {"main", "main", true},        {"main", "main2", false},    {"main", "mai", false},
      {"*", "", true},               {"m*n", "main", true},       {"m*n", "mains", false},
      {"?ain", "main", true},        {"?ain", "ain", false},      {"**a", "banana", true},
      {"[ms]plash", "splash", true}, {"[!s]plash", "splash", false}, {"[a-c]x", "bx", true},
      {"[]]x", "]x", true},          {"[x", "[x", true},          {"[x", "x", false},
      {"*-overlay", "update-overlay", true}, {"*-overlay", "sidebar-toggle", false},
  };
  // '*' matches any run, including an empty one, and '?' matches exactly one character. "[...]"
  // matches one character from a set or range, and "[!...]" negates it. A ']' placed first in a
  // set is literal, and an unclosed '[' matches itself.
  for (const auto& c : cases) EXPECT_EQ(wsh::glob_match(c.pattern, c.label), c.match) << c.pattern << " ~ " << c.label;
}

}  // namespace
