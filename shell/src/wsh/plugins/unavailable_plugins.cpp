// Plug-ins whose commands this platform does not carry out yet: they set up
// without doing anything and reject every call with an error text.
#include "wsh/plugins/command_replies.hpp"
#include "wsh/plugins/plugins.hpp"

namespace wsh::plugins {

namespace {

// Shared setup for every plug-in here: it succeeds without touching the application, so
// registering these plug-ins never makes the build fail.
Result<> no_setup(const AppHandle&) { return {}; }

}  // namespace

Plugin dialog() {
  return Plugin{
      .id = "dialog",
      .setup = no_setup,
      .invoke =
          [](const std::string& name, InvokeCall& call) {
            // The names listed are this plug-in's known commands; each call, listed or not, still
            // ends in a rejection, and the helper only picks the error text from whether the name
            // is listed.
            detail::reject_unavailable_or_unknown("dialog", {"message", "open", "save"}, name, call);
          },
      .on_run_event = {},
  };
}

Plugin fs() {
  return Plugin{
      .id = "fs",
      .setup = no_setup,
      .invoke =
          [](const std::string& name, InvokeCall& call) {
            // Same rule as for dialog: a name added to this alphabetical list changes only the
            // wording of its rejection, never whether it is rejected.
            detail::reject_unavailable_or_unknown(
                "fs",
                {"copy_file", "create", "exists", "fstat", "ftruncate", "lstat", "mkdir", "open", "read", "read_dir",
                 "read_file", "read_text_file", "read_text_file_lines", "read_text_file_lines_next", "remove",
                 "rename", "seek", "size", "start_accessing_security_scoped_resource", "stat",
                 "stop_accessing_security_scoped_resource", "truncate", "unwatch", "watch", "write", "write_file",
                 "write_text_file"},
                name, call);
          },
      .on_run_event = {},
  };
}

Plugin notification() {
  return Plugin{
      .id = "notification",
      .setup = no_setup,
      .invoke =
          [](const std::string& name, InvokeCall& call) {
            // Notification commands known by name; none of them is carried out, so every call on
            // this plug-in gets an error text back.
            detail::reject_unavailable_or_unknown(
                "notification",
                {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
                 "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
                 "register_action_types", "register_listener", "remove_active", "request_permission", "show"},
                name, call);
          },
      .on_run_event = {},
  };
}

}  // namespace wsh::plugins
