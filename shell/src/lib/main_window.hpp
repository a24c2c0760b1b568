// The main window "main": its creation with the four child webviews, its
// window events, bringing it back, and the update overlay's visibility.
#pragma once

#include <string>

#include <asio/awaitable.hpp>

#include "wsh/app.hpp"

namespace pelnor {

// Shows the existing main window, or builds it on url (https on the home
// host only) and starts the network monitor. The first failure ends it and
// leaves what was done before in place. Waits on nothing.
asio::awaitable<wsh::Result<>> open_main_window(wsh::AppHandle app, std::string url);

// What a close request of "main" does.
enum class CloseAction {
  Close,  // a quit was asked for: the window goes
  Hide,   // the tray icon leads back to it
  Quit,   // no tray host shows the icon, so nothing would bring it back
};
CloseAction main_close_action(const wsh::AppHandle& app);

// The window-event handler of "main": a close request does what
// main_close_action says; a resize lays the webviews out again.
void handle_main_window_event(const wsh::AppHandle& app, const wsh::Window& window, const wsh::WindowEvent& event);

// Brings "main" to the front, else "splash", else opens "main" in the
// background. Failures are dropped; callable from any thread.
void show_main_window(const wsh::AppHandle& app);

// Opens the main window on the home page; the result is dropped.
asio::awaitable<void> open_main_window_task(wsh::AppHandle app);

// Shows and focuses, or hides, the update overlay.
wsh::Result<> set_update_overlay_visible(const wsh::AppHandle& app, bool visible);

}  // namespace pelnor
