// The operations a window-shell backend carries out. The GTK/WebKit backend
// implements them for real; tests of the Desktop shell's logic implement
// them with a recording double. Every operation may be called from any
// thread; the real backend carries each out on the main loop, in the order
// requested, and returns once it has been carried out.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "wsh/tray.hpp"
#include "wsh/types.hpp"

namespace wsh {

using WindowEventHandler = std::function<void(const WindowEvent&)>;

class Backend {
 public:
  virtual ~Backend() = default;

  // Windows, by label.
  virtual bool window_exists(std::string_view label) = 0;
  virtual Result<> create_window(const WindowSpec& desc) = 0;
  virtual Result<> window_show(std::string_view label) = 0;
  virtual Result<> window_hide(std::string_view label) = 0;
  virtual Result<> window_unminimize(std::string_view label) = 0;
  virtual Result<> window_set_focus(std::string_view label) = 0;
  virtual Result<> window_close(std::string_view label) = 0;
  virtual Result<PhysicalSize> window_inner_size(std::string_view label) = 0;
  virtual Result<double> window_scale_factor(std::string_view label) = 0;
  virtual Result<> window_on_event(std::string_view label, WindowEventHandler handler) = 0;
  virtual Result<> add_child_webview(std::string_view window_label, WebviewSpec desc,
                                     PhysicalPosition position, PhysicalSize size) = 0;

  // Webviews, by label.
  virtual bool webview_exists(std::string_view label) = 0;
  // Label of the window that holds the webview.
  virtual std::optional<std::string> webview_window(std::string_view label) = 0;
  virtual Result<> webview_navigate(std::string_view label, const url::Url& url) = 0;
  virtual Result<> webview_reload(std::string_view label) = 0;
  // Requests evaluation of script in the page's main world; the script's
  // own result is not awaited.
  virtual Result<> webview_eval(std::string_view label, std::string script) = 0;
  virtual Result<> webview_show(std::string_view label) = 0;
  virtual Result<> webview_hide(std::string_view label) = 0;
  virtual Result<> webview_set_focus(std::string_view label) = 0;
  virtual Result<> webview_set_position(std::string_view label, PhysicalPosition position) = 0;
  virtual Result<> webview_set_size(std::string_view label, PhysicalSize size) = 0;
  virtual Result<> webview_set_cookie(std::string_view label, const Cookie& cookie) = 0;

  // Tray icon (one per id).
  virtual Result<> create_tray(TraySpec desc) = 0;
  // Whether the desktop shows the tray icon now: a tray host runs and has
  // taken the icon. Without one nothing on screen leads back to a hidden
  // window.
  virtual bool tray_shown() = 0;

  // Platform services.
  // Modal save dialog; nothing when the user cancels.
  virtual std::optional<std::filesystem::path> save_dialog(std::string title, std::string suggested_name,
                                                           std::optional<std::string> parent_window) = 0;
  // Hands url to the system's default handler; blocking, call off the main thread.
  virtual void open_with_default_handler(const std::string& url) = 0;
  // The per-user application data directory named after the bundle identifier.
  virtual Result<std::filesystem::path> app_data_dir() = 0;

  // Ends the event loop; the process exits with code.
  virtual void exit(int code) = 0;
  // Ends the event loop, then starts the application again.
  virtual void restart() = 0;
};

}  // namespace wsh
