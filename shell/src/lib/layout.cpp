/*
 * Turns point sizes into pixel counts and places the main window's child webviews. The full-cover
 * webviews fill the inner area from the origin. The sidebar-toggle control is pinned near the
 * bottom-right corner, at a height that follows ControlState. sync_main_layout does one pass, and
 * layout_sync_task repeats it after short waits.
 */
#include "lib/layout.hpp"

#include <chrono>
#include <cmath>
#include <limits>

#include "lib/state.hpp"

namespace pelnor {

using namespace std::chrono_literals;

std::uint32_t to_physical_pixels(double points, double scale) {
  const double product = points * scale;
  if (std::isnan(product) || product <= 0) return 0;
  const double rounded = std::round(product);  // half away from zero
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  // 12 points at scale 1.125 give 13.5, which rounds to 14. An infinite product also reaches this
  // test and becomes the largest count.
  if (rounded >= static_cast<double>(kMax)) return kMax;
  return static_cast<std::uint32_t>(rounded);
}

ControlGeometry control_geometry(double scale) {
  return {to_physical_pixels(CONTROL_WEBVIEW_SIDE, scale), to_physical_pixels(CONTROL_WEBVIEW_EXPANDED_HEIGHT, scale),
          to_physical_pixels(CONTROL_WEBVIEW_MARGIN, scale)};
}

namespace {
// inner − (extent + margin), or 0 when that would go below 0. The sum is
// taken in 64 bits so that huge rounded values cannot wrap.
std::int32_t pin_coordinate(std::uint32_t inner, std::uint32_t extent, std::uint32_t margin) {
  // With inner 800, extent 48 and margin 12 the result is 740; with inner 50 it is 0. The result
  // is capped at the int32 maximum because inner can exceed it.
  const std::uint64_t need = std::uint64_t{extent} + margin;
  if (inner < need) return 0;
  const std::uint64_t value = inner - need;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
  return static_cast<std::int32_t>(value > kMax ? kMax : value);
}
}  // namespace

wsh::PhysicalPosition pinned_bottom_right(wsh::PhysicalSize inner, std::uint32_t width, std::uint32_t height,
                                          std::uint32_t margin) {
  return {pin_coordinate(inner.width, width, margin), pin_coordinate(inner.height, height, margin)};
}

wsh::Result<MainWindowMetrics> read_main_window_metrics(const wsh::AppHandle& app) {
  auto window = app.get_window("main");
  if (!window) return wsh::fail("Main window is unavailable");
  auto inner = window->inner_size();
  if (!inner) return wsh::fail(inner.error());
  auto scale = window->scale_factor();
  if (!scale) return wsh::fail(scale.error());
  return MainWindowMetrics{*inner, *scale};
}

wsh::Result<> sync_main_layout(const wsh::AppHandle& app) {
  const auto metrics = read_main_window_metrics(app);
  if (!metrics) return wsh::fail(metrics.error());

  // Set failures are dropped, so one failing webview doesn't stop the rest. Labels that don't
  // exist are skipped.
  for (const char* label : {"content", "network-overlay", "update-overlay"}) {
    if (auto webview = app.get_webview(label)) {
      (void)webview->set_position({0, 0});
      (void)webview->set_size(metrics->inner);
    }
  }

  if (auto control = app.get_webview("sidebar-toggle")) {
    // The acquire load pairs with the release store made when the window is built.
    const bool expanded = app.state<ControlState>().is_expanded.load(std::memory_order_acquire);
    const auto g = control_geometry(metrics->scale);
    // At scale 2 the control is 96 px wide and either 96 or 336 px tall, pinned 24 px from both
    // edges. Expanding therefore grows it upward.
    const std::uint32_t height = expanded ? g.expanded_height : g.side;
    (void)control->set_position(pinned_bottom_right(metrics->inner, g.side, height, g.margin));
    (void)control->set_size({g.side, height});
  }
  return {};
}

void schedule_main_layout_sync(const wsh::AppHandle& app) { app.runtime().spawn(layout_sync_task(app)); }

// The handle is taken by value because the coroutine outlives its caller; a reference would dangle
// after the first suspension. Each pass reads the window size afresh.
asio::awaitable<void> layout_sync_task(wsh::AppHandle app) {
  (void)sync_main_layout(app);
  co_await app.runtime().sleep(80ms);
  (void)sync_main_layout(app);
  co_await app.runtime().sleep(240ms);
  (void)sync_main_layout(app);
}

}  // namespace pelnor
