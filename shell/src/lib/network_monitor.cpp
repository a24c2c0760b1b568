#include "lib/network_monitor.hpp"

#include <chrono>
#include <cstdint>

#include "lib/page_event.hpp"
#include "lib/probe.hpp"
#include "lib/settings.hpp"
#include "lib/state.hpp"

namespace pelnor {

namespace {
constexpr auto kMonitorInterval = std::chrono::seconds(3);
constexpr std::uint8_t kOfflineAfterFailures = 2;
}  // namespace

void start_network_monitor(const wsh::AppHandle& app) { app.runtime().spawn(network_monitor_loop(app)); }

asio::awaitable<void> network_monitor_loop(wsh::AppHandle app) {
  std::uint8_t consecutive_failures = 0;
  auto& connection = app.state<ConnectionState>();
  for (;;) {
    co_await app.runtime().sleep(kMonitorInterval);
    if (!app.get_window("main")) co_return;
    auto home = wsh::url::parse(settings::HOME_URL);
    if (!home) co_return;

    if (co_await probe(*home)) {
      consecutive_failures = 0;
      // Swapped, not stored: only the writer that changes the flag tells
      // the overlay, so no phase goes out twice.
      if (connection.is_offline.exchange(false, std::memory_order_acq_rel)) {
        show_network_overlay(app, "loading");
        if (auto content = app.get_webview("content")) (void)content->reload();
      }
    } else {
      if (consecutive_failures < 255) ++consecutive_failures;
      if (consecutive_failures >= kOfflineAfterFailures &&
          !connection.is_offline.exchange(true, std::memory_order_acq_rel))
        show_network_overlay(app, "offline");
    }
  }
}

void show_network_overlay(const wsh::AppHandle& app, std::string_view phase) {
  auto overlay = app.get_webview("network-overlay");
  if (!overlay) return;
  // The event goes first so the page shows the new phase once visible.
  (void)overlay->eval(page_event_script("pelnor:network-state", quoted_script_string(phase)));
  (void)overlay->show();
}

}  // namespace pelnor
