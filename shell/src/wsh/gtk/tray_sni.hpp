// The tray icon on Linux desktops: a StatusNotifierItem on the D-Bus session
// bus with its menu exported through dbusmenu. Hosts that draw such items
// (KDE Plasma, GNOME with the AppIndicator extension, most panels) show the
// icon and the menu themselves and call back on the item.
//
// Main thread only: the D-Bus callbacks run on the default main context,
// which the GTK main loop runs; so do the TraySpec's two handlers.
#pragma once

#include <string_view>

#include "wsh/tray.hpp"
#include "wsh/types.hpp"

namespace wsh::gtk {

// Exports desc as the item "org.kde.StatusNotifierItem-<pid>-<n>" at object
// /StatusNotifierItem, its menu at /StatusNotifierItem/Menu, and registers
// it with org.kde.StatusNotifierWatcher whenever a watcher is (or later
// becomes) present. Fails for a malformed icon, for an id already in use,
// and while another tray icon exists (one item per process, since the item's
// object path is fixed). Without a session bus it warns and succeeds: the
// icon then exists for the caller but no host can show it.
//
// Host events: Activate is a left click (released), and a second Activate
// soon after and near the first also a left double click; SecondaryActivate
// is a middle click; ContextMenu a right click (hosts show the menu from the
// Menu property themselves); Scroll is ignored. Choosing a menu entry calls
// on_menu_event with its id.
Result<> create_sni_tray(TraySpec desc);

// Whether a tray host shows a tray icon of this process: the watcher is on
// the bus, says that a host is registered, and has taken the item.
bool sni_tray_shown();

// Withdraws the tray icon with this id; false when there is none.
bool remove_sni_tray(std::string_view id);

}  // namespace wsh::gtk
