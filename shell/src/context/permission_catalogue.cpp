// The permission catalogue of the window shell's command sets and of the
// shell plug-ins, written as its rule and the rule's exceptions: every
// command C has "allow-C" and "deny-C" (underscores as hyphens); most
// default sets are lists of allow- permissions; dialog adds four aliases of
// message, and fs adds grouping, scope and set families.
#include <algorithm>
#include <array>
#include <string_view>

#include "context/shell_context.hpp"
#include "wsh/capability.hpp"

namespace pelnor::ctx {

namespace {

using wsh::PermissionManifest;
using wsh::PermissionSetSpec;
using wsh::PermissionSpec;

// Splits on single spaces only, and runs of spaces give no empty words. Trace for "a  b": "a" is
// taken, the rest is " b", whose leading space is skipped, and then "b" is taken. Empty text gives
// an empty list, which is how the scope and deny-webview-data groups end up allowing no command.
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const auto space = text.find(' ');
    if (space != 0) out.emplace_back(text.substr(0, space));
    if (space == std::string_view::npos) break;
    text.remove_prefix(space + 1);
  }
  return out;
}

// Turns a command name into its identifier form, e.g. "read_text_file" becomes "read-text-file".
// Command names themselves keep their underscores.
std::string kebab(std::string name) {
  std::ranges::replace(name, '_', '-');
  return name;
}

// One manifest that follows the plain rule: its catalogue key, its commands, and the order of its
// default set.
struct RuleManifest {
  std::string_view key;
  std::string_view commands;  // in byte order
  std::string_view defaults;  // commands of the default set's allow- members, in stored order
};

// "wsh_version" answers the window shell's own version.
constexpr std::array<RuleManifest, 14> kManifests{{
    {"autostart", "disable enable is_enabled", "enable disable is_enabled"},
    {"core:app",
     "app_hide app_show bundle_type default_window_icon fetch_data_store_identifiers identifier name "
     "register_listener remove_data_store remove_listener set_app_theme set_dock_visibility "
     "supports_multiple_windows version wsh_version",
     "version name wsh_version identifier bundle_type register_listener remove_listener supports_multiple_windows"},
    {"core:event", "emit emit_to listen unlisten", "listen unlisten emit emit_to"},
    {"core:image", "from_bytes from_path new rgba size", "new from_bytes from_path rgba size"},
    {"core:menu",
     "append create_default get insert is_checked is_enabled items new popup prepend remove remove_at "
     "set_accelerator set_as_app_menu set_as_help_menu_for_nsapp set_as_window_menu set_as_windows_menu_for_nsapp "
     "set_checked set_enabled set_icon set_text text",
     "new append prepend insert remove remove_at items get popup create_default set_as_app_menu set_as_window_menu "
     "text set_text is_enabled set_enabled set_accelerator set_as_windows_menu_for_nsapp set_as_help_menu_for_nsapp "
     "is_checked set_checked set_icon"},
    {"core:path", "basename dirname extname is_absolute join normalize resolve resolve_directory",
     "resolve_directory resolve normalize join dirname extname basename is_absolute"},
    {"core:resources", "close", "close"},
    {"core:tray",
     "get_by_id new remove_by_id set_icon set_icon_as_template set_icon_with_as_template set_menu "
     "set_show_menu_on_left_click set_temp_dir_path set_title set_tooltip set_visible",
     "new get_by_id remove_by_id set_icon set_menu set_tooltip set_title set_visible set_temp_dir_path "
     "set_icon_as_template set_icon_with_as_template set_show_menu_on_left_click"},
    {"core:webview",
     "clear_all_browsing_data create_webview create_webview_window get_all_webviews internal_toggle_devtools print "
     "reparent set_webview_auto_resize set_webview_background_color set_webview_focus set_webview_position "
     "set_webview_size set_webview_zoom webview_close webview_hide webview_position webview_show webview_size",
     "get_all_webviews webview_position webview_size internal_toggle_devtools"},
    {"core:window",
     "activity_name available_monitors center close create current_monitor cursor_position destroy "
     "get_all_windows hide inner_position inner_size internal_toggle_maximize is_always_on_top is_closable "
     "is_decorated is_enabled is_focused is_fullscreen is_maximizable is_maximized is_minimizable is_minimized "
     "is_resizable is_visible maximize minimize monitor_from_point outer_position outer_size primary_monitor "
     "request_user_attention scale_factor scene_identifier set_always_on_bottom set_always_on_top "
     "set_background_color set_badge_count set_badge_label set_closable set_content_protected set_cursor_grab "
     "set_cursor_icon set_cursor_position set_cursor_visible set_decorations set_effects set_enabled set_focus "
     "set_focusable set_fullscreen set_icon set_ignore_cursor_events set_max_size set_maximizable set_min_size "
     "set_minimizable set_overlay_icon set_position set_progress_bar set_resizable set_shadow "
     "set_simple_fullscreen set_size set_size_constraints set_skip_taskbar set_theme set_title "
     "set_title_bar_style set_visible_on_all_workspaces show start_dragging start_resize_dragging theme title "
     "toggle_maximize unmaximize unminimize",
     "get_all_windows scale_factor inner_position outer_position inner_size outer_size is_fullscreen is_minimized "
     "is_maximized is_focused is_decorated is_resizable is_maximizable is_minimizable is_closable is_visible "
     "is_enabled title current_monitor primary_monitor monitor_from_point available_monitors cursor_position theme "
     "is_always_on_top activity_name scene_identifier internal_toggle_maximize"},
    {"dialog", "message open save", "message save open"},
    {"notification",
     "batch cancel check_permissions create_channel delete_channel get_active get_pending is_permission_granted "
     "list_channels notify permission_state register_action_types register_listener remove_active "
     "request_permission show",
     "is_permission_granted request_permission notify register_action_types register_listener cancel get_pending "
     "remove_active get_active check_permissions show batch list_channels delete_channel create_channel "
     "permission_state"},
    {"process", "exit restart", "exit restart"},
    {"updater", "check download download_and_install install", "check download install download_and_install"},
}};

// Every fs command, each given an allow/deny pair by pairs_of before fs_manifest adds its
// exceptions.
constexpr std::string_view kFsCommands =
    "copy_file create exists fstat ftruncate lstat mkdir open read read_dir read_file read_text_file "
    "read_text_file_lines read_text_file_lines_next remove rename seek size start_accessing_security_scoped_resource "
    "stat stop_accessing_security_scoped_resource truncate unwatch watch write write_file write_text_file";

// Permissions of fs that allow several commands and carry no scope.
constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kFsGroups{{
    {"read-all",
     "read_dir read_file read open read_text_file read_text_file_lines read_text_file_lines_next seek stat lstat "
     "fstat exists watch unwatch"},
    {"read-dirs", "read_dir stat lstat fstat exists"},
    {"read-files",
     "read_file read open read_text_file read_text_file_lines read_text_file_lines_next seek stat lstat fstat exists"},
    {"read-meta", "read_dir stat lstat fstat exists size"},
    {"write-all", "mkdir create copy_file remove rename truncate ftruncate write write_file write_text_file"},
    {"write-files", "create copy_file remove rename truncate ftruncate write write_file write_text_file"},
    // These two also name "scope-app-index" and "scope-app-recursive" in the
    // stock data; those are permissions, not commands, and are left out.
    {"create-app-specific-dirs", "mkdir"},
    {"read-app-specific-dirs-recursive",
     "read_dir read_file read_text_file read_text_file_lines read_text_file_lines_next exists"},
    {"scope", ""},
    {"deny-webview-data-linux", ""},
    {"deny-webview-data-windows", ""},
}};

// Directory words of fs and the variables each one's scopes allow.
constexpr std::array<std::pair<std::string_view, std::string_view>, 25> kFsDirectories{{
    {"app", "$APPCONFIG $APPDATA $APPLOCALDATA $APPCACHE $APPLOG"},
    {"appcache", "$APPCACHE"}, {"appconfig", "$APPCONFIG"}, {"appdata", "$APPDATA"},
    {"applocaldata", "$APPLOCALDATA"}, {"applog", "$APPLOG"}, {"audio", "$AUDIO"}, {"cache", "$CACHE"},
    {"config", "$CONFIG"}, {"data", "$DATA"}, {"desktop", "$DESKTOP"}, {"document", "$DOCUMENT"},
    {"download", "$DOWNLOAD"}, {"exe", "$EXE"}, {"font", "$FONT"}, {"home", "$HOME"}, {"localdata", "$LOCALDATA"},
    {"log", "$LOG"}, {"picture", "$PICTURE"}, {"public", "$PUBLIC"}, {"resource", "$RESOURCE"},
    {"runtime", "$RUNTIME"}, {"temp", "$TEMP"}, {"template", "$TEMPLATE"}, {"video", "$VIDEO"},
}};

// The identifier is copied out first because p is moved in the same call, and the map key must
// come from the value before the move.
void add_permission(PermissionManifest& m, PermissionSpec p) {
  auto id = p.identifier;
  m.permissions.emplace(std::move(id), std::move(p));
}

// The same string serves as both the map key and the set's own identifier; the set's second field
// is left empty.
void add_set(PermissionManifest& m, std::string id, std::vector<std::string> members) {
  m.permission_sets.emplace(id, PermissionSetSpec{id, "", std::move(members)});
}

// Every manifest's default set has the identifier "default".
PermissionSetSpec default_set(std::vector<std::string> members) { return {"default", "", std::move(members)}; }

// "allow-C" and "deny-C" for every command C.
PermissionManifest pairs_of(std::string_view commands) {
  // Example: "is_enabled" gives "allow-is-enabled", which allows is_enabled, and
  // "deny-is-enabled", which denies it.
  PermissionManifest m;
  for (const auto& c : words(commands)) {
    add_permission(m, PermissionSpec{.identifier = "allow-" + kebab(c), .commands_allowed = {c}});
    add_permission(m, PermissionSpec{.identifier = "deny-" + kebab(c), .commands_denied = {c}});
  }
  return m;
}

// Starts from the plain allow/deny pairs and then layers on the fs-only exceptions, group
// permissions, per-directory scopes and the sets that join a group to a scope.
PermissionManifest fs_manifest() {
  PermissionManifest m = pairs_of(kFsCommands);
  // allow-read-text-file-lines also allows read_text_file_lines_next, and allow-write-file also
  // allows open and write. at() would throw if these pairs were absent, but pairs_of(kFsCommands)
  // always creates them.
  m.permissions.at("allow-read-text-file-lines").commands_allowed.push_back("read_text_file_lines_next");
  auto& write_file = m.permissions.at("allow-write-file").commands_allowed;
  write_file.insert(write_file.end(), {"open", "write"});

  // Eleven permissions that each allow a word list without a scope. The three with an empty list
  // allow no command.
  for (const auto& [id, commands] : kFsGroups)
    add_permission(m, PermissionSpec{.identifier = std::string(id), .commands_allowed = words(commands)});

  for (const auto& [word, variables] : kFsDirectories) {
    const std::string w(word);
    std::vector<wsh::AccessValue> plain, index, recursive;
    for (const auto& v : words(variables)) {
      // Wraps one path as an access value whose only key is "path".
      auto path = [](std::string p) { return wsh::AccessValue{{"path", std::move(p)}}; };
      plain.insert(plain.end(), {path(v), path(v + "/*")});
      index.push_back(path(v));
      recursive.insert(recursive.end(), {path(v), path(v + "/**")});
    }
    add_permission(m, PermissionSpec{.identifier = "scope-" + w, .scope_allow = std::move(plain)});
    add_permission(m, PermissionSpec{.identifier = "scope-" + w + "-index", .scope_allow = std::move(index)});
    add_permission(m, PermissionSpec{.identifier = "scope-" + w + "-recursive", .scope_allow = std::move(recursive)});

    // Each set pairs a group, which says what may be done, with a scope, which says where. Meta
    // sets use the index scope or the recursive scope, while read and write sets use the plain
    // scope or the recursive scope.
    add_set(m, "allow-" + w + "-meta", {"read-meta", "scope-" + w + "-index"});
    add_set(m, "allow-" + w + "-meta-recursive", {"read-meta", "scope-" + w + "-recursive"});
    add_set(m, "allow-" + w + "-read", {"read-all", "scope-" + w});
    add_set(m, "allow-" + w + "-read-recursive", {"read-all", "scope-" + w + "-recursive"});
    add_set(m, "allow-" + w + "-write", {"write-all", "scope-" + w});
    add_set(m, "allow-" + w + "-write-recursive", {"write-all", "scope-" + w + "-recursive"});
  }
  // deny-default is a set, not a permission, and the default set below names it alongside two
  // plain permissions, so the default set nests a set.
  add_set(m, "deny-default", {"deny-webview-data-linux", "deny-webview-data-windows"});
  m.default_set = default_set({"create-app-specific-dirs", "read-app-specific-dirs-recursive", "deny-default"});
  return m;
}

}  // namespace

// Builds every rule manifest, then the dialog exceptions, then the core and fs manifests. Only
// after that does it check the whole catalogue, so that names pointing across manifests, such as
// core's members, can be checked against a complete catalogue.
wsh::Result<wsh::PermissionCatalogue> permission_catalogue() {
  wsh::PermissionCatalogue catalogue;
  for (const auto& [key, commands, defaults] : kManifests) {
    PermissionManifest m = pairs_of(commands);
    std::vector<std::string> members;
    // Default members keep the order of the defaults text, not the byte order of the commands. For
    // example, core:path's default set starts with "allow-resolve-directory".
    for (const auto& c : words(defaults)) members.push_back("allow-" + kebab(c));
    m.default_set = default_set(std::move(members));
    catalogue.emplace(key, std::move(m));
  }

  // "dialog" is already in the catalogue from kManifests; at() would throw if it were not.
  auto& dialog = catalogue.at("dialog");
  // allow-ask, deny-ask, allow-confirm and deny-confirm all act on message. They are not added to
  // dialog's default set.
  for (std::string_view alias : {"ask", "confirm"}) {
    add_permission(dialog, PermissionSpec{.identifier = "allow-" + std::string(alias), .commands_allowed = {"message"}});
    add_permission(dialog, PermissionSpec{.identifier = "deny-" + std::string(alias), .commands_denied = {"message"}});
  }

  // "core" holds no permissions of its own, only a "default" set whose members are the nine
  // "core:<area>:default" names.
  PermissionManifest core;
  std::vector<std::string> areas;
  for (std::string_view area : {"path", "event", "window", "webview", "app", "image", "resources", "menu", "tray"})
    areas.push_back("core:" + std::string(area) + ":default");
  core.default_set = default_set(std::move(areas));
  catalogue.emplace("core", std::move(core));
  catalogue.emplace("fs", fs_manifest());

  // The catalogue is returned only when check_catalogue passes, and its error is handed on
  // unchanged.
  if (auto checked = wsh::check_catalogue(catalogue); !checked) return std::unexpected(checked.error());
  return catalogue;
}

}  // namespace pelnor::ctx
