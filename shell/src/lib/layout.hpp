// Layout of the main window's four child webviews and the control geometry.
#pragma once

#include <cstdint>

#include <asio/awaitable.hpp>

#include "wsh/app.hpp"

namespace pelnor {

inline constexpr double CONTROL_WEBVIEW_SIDE = 48;
inline constexpr double CONTROL_WEBVIEW_EXPANDED_HEIGHT = 168;
inline constexpr double CONTROL_WEBVIEW_MARGIN = 12;

// points × scale rounded half away from zero to a pixel count: 0 for a
// negative or NaN product, the largest count beyond the 32-bit range.
std::uint32_t to_physical_pixels(double points, double scale);

// The control webview's side b, expanded height t and margin m in pixels.
struct ControlGeometry {
  std::uint32_t side = 0;
  std::uint32_t expanded_height = 0;
  std::uint32_t margin = 0;
};
ControlGeometry control_geometry(double scale);

// Position of a box of width × height pinned margin away from the
// bottom-right corner of an inner area; 0 where it would go negative.
wsh::PhysicalPosition pinned_bottom_right(wsh::PhysicalSize inner, std::uint32_t width, std::uint32_t height,
                                          std::uint32_t margin);

// The inner size and scale factor of "main", read in that order; fails when
// "main" is missing or either can't be read.
struct MainWindowMetrics {
  wsh::PhysicalSize inner;
  double scale = 1;
};
wsh::Result<MainWindowMetrics> read_main_window_metrics(const wsh::AppHandle& app);

// Places the four child webviews of "main" once. Fails only when "main" is
// missing or its size or scale factor can't be read.
wsh::Result<> sync_main_layout(const wsh::AppHandle& app);

// Runs layout_sync_task in the background; returns at once.
void schedule_main_layout_sync(const wsh::AppHandle& app);

// Three layout passes, at about 0, 80 and 320 ms.
asio::awaitable<void> layout_sync_task(wsh::AppHandle app);

}  // namespace pelnor
