// Plain value types of the window shell: results, geometry, window and
// webview descriptions, events. Declarations only.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "wsh/url/url.hpp"

namespace wsh {

// Errors are values: a failed operation carries its display text.
template <class T = void>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

enum class Theme { Light, Dark };

// What a webview shows: one of the application's own pages (a path of the
// embedded-asset scheme, "index.html" or "network-overlay") or an outside URL.
struct WebviewUrl {
  enum class Kind { App, External };
  Kind kind = Kind::App;
  std::string value;
  static WebviewUrl app(std::string path) { return {Kind::App, std::move(path)}; }
  static WebviewUrl external(const url::Url& u) { return {Kind::External, u.href()}; }
};

// A window built at start from the configuration, or later by the program.
struct WindowSpec {
  std::string label = "main";
  std::optional<WebviewUrl> url;  // configured windows carry their own webview
  std::string title;
  double width = 800;   // logical points
  double height = 600;
  std::optional<double> min_width, min_height;
  bool center = false;
  bool resizable = true;
  bool decorations = true;
  bool transparent = false;
  std::optional<Rgba> background_color;
  bool shadow = true;
  std::optional<Theme> theme;
  bool visible = true;
  bool focus = true;
};

enum class WindowEventKind {
  CloseRequested,
  Resized,
  Moved,
  Destroyed,
  Focused,
  Unfocused,
  ScaleFactorChanged,
  DragDrop,
  ThemeChanged,
};

// Handed to a window-event handler; a close request may be vetoed.
struct WindowEvent {
  WindowEventKind kind;
  PhysicalSize size{};           // Resized
  PhysicalPosition position{};   // Moved
  bool* prevent_close = nullptr;  // CloseRequested: set *prevent_close = true to veto
};

// How a navigation or a new window came about, as far as the engine tells.
struct NavigationCause {
  // A click or key press of the user's started it, not a page's script or
  // timer on its own.
  bool user_gesture = false;
};

struct NewWindowFeatures {
  std::optional<PhysicalSize> size;
  std::optional<PhysicalPosition> position;
};

enum class NewWindowResponse { Allow, Deny };

enum class PageLoadPhase { Started, Finished };

struct DownloadRequested {
  std::string url;
  // The proposed destination; the handler may replace it.
  std::filesystem::path destination;
};

struct DownloadFinished {
  std::string url;
  std::optional<std::filesystem::path> path;
  bool success = false;
};

// A cookie to set on a webview's cookie store.
struct Cookie {
  enum class SameSite { None, Lax, Strict };
  std::string name;
  std::string value;
  // As a Domain attribute: this host and its subdomains (an IP address alone).
  std::string domain;
  std::string path = "/";
  std::optional<std::int64_t> max_age_seconds;
  bool secure = false;
  bool http_only = false;
  SameSite same_site = SameSite::Lax;
};

class Webview;

using NavigationHandler = std::function<bool(const url::Url&, const NavigationCause&)>;
using NewWindowHandler =
    std::function<NewWindowResponse(const url::Url&, const NewWindowFeatures&, const NavigationCause&)>;
// Requested: return true to download to (the possibly replaced) destination.
// Finished: the return value is ignored.
using DownloadHandler =
    std::function<bool(const Webview&, DownloadRequested* requested, const DownloadFinished* finished)>;
using PageLoadHandler = std::function<void(const Webview&, const url::Url&, PageLoadPhase)>;

// A child webview to add to a window.
struct WebviewSpec {
  std::string label;
  WebviewUrl url;
  std::optional<std::string> initialization_script;  // main frame, document start
  std::optional<std::string> user_agent;             // replaces the engine's default
  bool transparent = false;
  NavigationHandler on_navigation;
  NewWindowHandler on_new_window;
  DownloadHandler on_download;
  PageLoadHandler on_page_load;
};

}  // namespace wsh
