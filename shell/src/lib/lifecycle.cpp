/*
 * Builds the tray icon and sends tray, reopen and second-instance events to show_main_window.
 * Quitting goes through quit_application, which marks the quit so that the main window's close
 * handler lets the close through.
 */
#include "lib/lifecycle.hpp"

#include <memory>

#include "lib/main_window.hpp"
#include "lib/state.hpp"

namespace pelnor {

namespace {
constexpr std::string_view kProductWord = "Pelnor";
constexpr std::string_view kTrayId = "pelnor-tray";
}  // namespace

wsh::Result<> setup_app(const wsh::AppHandle& app) {
  wsh::TraySpec desc;
  desc.id = kTrayId;
  desc.tooltip = kProductWord;
  desc.menu = {
      wsh::MenuEntry::item("open", "Открыть " + std::string(kProductWord)),
      wsh::MenuEntry::separator(),
      wsh::MenuEntry::item("quit", "Выйти"),
  };
  // Copies the default window icon's RGBA pixels when one exists; otherwise the icon field keeps
  // its default.
  if (const auto& icon = app.context().default_window_icon)
    desc.icon = wsh::TrayIconImage{icon->width, icon->height, {icon->rgba.begin(), icon->rgba.end()}};
  // Left clicks go to handle_tray_icon_event, which opens the window instead of the menu.
  desc.show_menu_on_left_click = false;
  // The handlers capture the handle by value, so they stay valid after setup returns.
  desc.on_menu_event = [app](const std::string& id) { handle_tray_menu_event(app, id); };
  desc.on_tray_event = [app](const wsh::TrayEvent& event) { handle_tray_icon_event(app, event); };

  if (auto made = app.backend().create_tray(std::move(desc)); !made) return made;
  // This is recorded only once the tray exists, because a failed create_tray returns before it.
  app.manage(std::make_shared<TrayIcon>(TrayIcon{std::string(kTrayId)}));
  return {};
}

void handle_tray_menu_event(const wsh::AppHandle& app, const std::string& id) {
  if (id == "open") {
    show_main_window(app);
  } else if (id == "quit") {
    quit_application(app);
  }
}

void quit_application(const wsh::AppHandle& app) {
  // Set before the exit: the close request it causes must go through.
  app.state<ForceQuitState>().quit_requested.store(true, std::memory_order_release);
  app.exit(0);
}

void handle_tray_icon_event(const wsh::AppHandle& app, const wsh::TrayEvent& event) {
  using Kind = wsh::TrayEvent::Kind;
  if (event.button != wsh::MouseButton::Left) return;
  // A press alone does nothing; only the release, or a double click, shows the window.
  if ((event.kind == Kind::Click && event.state == wsh::ButtonState::Up) || event.kind == Kind::DoubleClick)
    show_main_window(app);
}

void handle_run_event(const wsh::AppHandle& app, const wsh::RunEvent& event) {
  if (event.kind == wsh::RunEventKind::Reopen) show_main_window(app);
}

void handle_second_instance(const wsh::AppHandle& app, std::vector<std::string>, std::string) {
  show_main_window(app);
}

}  // namespace pelnor
