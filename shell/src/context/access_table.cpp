/*
 * Describes the one capability the application grants, with two windows, four webview labels and
 * seven permission identifiers, and works it out against a permission catalogue into the command
 * access table.
 */
#include "context/shell_context.hpp"
#include "wsh/capability.hpp"

namespace pelnor::ctx {

wsh::Capability application_capability() {
  // Each permission identifier here is looked up in the catalogue that permission_catalogue
  // builds; "core:default" matches that catalogue's "core" manifest, whose default set names the
  // nine core area defaults.
  return wsh::Capability{
      .windows = {"main", "splash"},
      .webviews = {"network-overlay", "sidebar-toggle", "splash", "update-overlay"},
      .permissions = {"core:default", "dialog:default", "notification:default", "updater:default", "fs:default",
                      "fs:allow-write-text-file", "process:allow-restart"},
  };
}

wsh::Result<wsh::CommandAccessTable> command_access_table(const wsh::PermissionCatalogue& catalogue) {
  return wsh::work_out_capability(catalogue, application_capability());
}

}  // namespace pelnor::ctx
