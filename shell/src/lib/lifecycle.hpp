// The tray icon and the application's lifecycle: every way back to the main
// window and the one way out.
#pragma once

#include <string>
#include <vector>

#include "wsh/app.hpp"

namespace pelnor {

// The tray icon, kept as managed state for the life of the application.
struct TrayIcon {
  std::string id;
};

// The setup hook: builds the tray icon with its menu.
wsh::Result<> setup_app(const wsh::AppHandle& app);

// Tray menu item chosen: "open" shows the main window, "quit" ends the
// application with exit code 0.
void handle_tray_menu_event(const wsh::AppHandle& app, const std::string& id);

// A left click (on release) or left double click shows the main window.
void handle_tray_icon_event(const wsh::AppHandle& app, const wsh::TrayEvent& event);

// Ends the application with exit code 0, letting the close request of
// "main" that this causes through.
void quit_application(const wsh::AppHandle& app);

// The reopen event shows the main window; nothing is ever vetoed.
void handle_run_event(const wsh::AppHandle& app, const wsh::RunEvent& event);

// A second launch shows the main window; its command line is ignored.
void handle_second_instance(const wsh::AppHandle& app, std::vector<std::string> args, std::string cwd);

}  // namespace pelnor
