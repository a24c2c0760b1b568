// The network monitor: watches the home page while the main window exists
// and tells the network overlay when the connection is lost or back.
#pragma once

#include <string_view>

#include <asio/awaitable.hpp>

#include "wsh/app.hpp"

namespace pelnor {

// Starts network_monitor_loop in the background; returns at once.
void start_network_monitor(const wsh::AppHandle& app);

// Probes the home page every 3 s until "main" is gone; marks the connection
// lost after two failures in a row and found on the next success.
asio::awaitable<void> network_monitor_loop(wsh::AppHandle app);

// Sends phase ("offline" or "loading") to the network overlay, then shows
// it. Failures are dropped; callable from any thread.
void show_network_overlay(const wsh::AppHandle& app, std::string_view phase);

}  // namespace pelnor
