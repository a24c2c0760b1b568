#include <array>
#include <string_view>

#include "context/shell_context.hpp"

namespace pelnor::ctx {

namespace {

// Commands the application's pages may call: the default sets of the window
// shell's areas, of dialog, notification, updater and fs, plus fs
// write_text_file and process restart.
constexpr std::array<std::string_view, 14> kGroups = {
    "app|bundle_type,identifier,name,register_listener,remove_listener,supports_multiple_windows,version,wsh_version",
    "dialog|message,open,save",
    "event|emit,emit_to,listen,unlisten",
    "fs|exists,mkdir,read_dir,read_file,read_text_file,read_text_file_lines,read_text_file_lines_next,write_text_file",
    "image|from_bytes,from_path,new,rgba,size",
    "menu|append,create_default,get,insert,is_checked,is_enabled,items,new,popup,prepend,remove,remove_at,"
    "set_accelerator,set_as_app_menu,set_as_help_menu_for_nsapp,set_as_window_menu,set_as_windows_menu_for_nsapp,"
    "set_checked,set_enabled,set_icon,set_text,text",
    "notification|batch,cancel,check_permissions,create_channel,delete_channel,get_active,get_pending,"
    "is_permission_granted,list_channels,notify,permission_state,register_action_types,register_listener,"
    "remove_active,request_permission,show",
    "path|basename,dirname,extname,is_absolute,join,normalize,resolve,resolve_directory",
    "process|restart",
    "resources|close",
    "tray|get_by_id,new,remove_by_id,set_icon,set_icon_as_template,set_icon_with_as_template,set_menu,"
    "set_show_menu_on_left_click,set_temp_dir_path,set_title,set_tooltip,set_visible",
    "updater|check,download,download_and_install,install",
    "webview|get_all_webviews,internal_toggle_devtools,webview_position,webview_size",
    "window|activity_name,available_monitors,current_monitor,cursor_position,get_all_windows,inner_position,"
    "inner_size,internal_toggle_maximize,is_always_on_top,is_closable,is_decorated,is_enabled,is_focused,"
    "is_fullscreen,is_maximizable,is_maximized,is_minimizable,is_minimized,is_resizable,is_visible,"
    "monitor_from_point,outer_position,outer_size,primary_monitor,scale_factor,scene_identifier,theme,title",
};

}  // namespace

wsh::CommandAccessTable command_access_table() {
  wsh::CommandGrant grant;
  grant.page_kind = wsh::CommandGrant::PageKind::Local;
  grant.windows = {"main", "splash"};
  grant.webviews = {"network-overlay", "sidebar-toggle", "splash", "update-overlay"};

  wsh::CommandAccessTable table;
  for (std::string_view group : kGroups) {
    const auto bar = group.find('|');
    const std::string prefix = "plugin:" + std::string(group.substr(0, bar)) + "|";
    std::string_view rest = group.substr(bar + 1);
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      table.allowed[prefix + std::string(rest.substr(0, comma))] = {grant};
      if (comma == std::string_view::npos) break;
      rest = rest.substr(comma + 1);
    }
  }
  table.global_scopes["fs"] = wsh::ScopeLists{};
  table.checks_app_commands = false;
  return table;
}

}  // namespace pelnor::ctx
