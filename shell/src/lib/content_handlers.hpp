// The content webview's request handlers and what they start: the external
// opener, the navigation watchdog and the control capsule's sign-in hint.
#pragma once

#include <cstdint>
#include <string>

#include <asio/awaitable.hpp>

#include "wsh/app.hpp"

namespace pelnor {

// Navigation request: true lets "content" go on. A refused link goes to the
// system's handler only when the user's own click or key started it.
bool handle_content_navigation(const wsh::AppHandle& app, const wsh::url::Url& url,
                               const wsh::NavigationCause& cause);

// New-window request: allowed pages open in the window shell's own window;
// others go outside as refused links do.
wsh::NewWindowResponse handle_content_new_window(const wsh::AppHandle& app, const wsh::url::Url& url,
                                                 const wsh::NewWindowFeatures& features,
                                                 const wsh::NavigationCause& cause);

// Download: a requested download goes where the user picks in a save
// dialog, or nowhere when cancelled.
bool handle_content_download(const wsh::AppHandle& app, const wsh::Webview& webview,
                             wsh::DownloadRequested* requested, const wsh::DownloadFinished* finished);

// The file name a save dialog offers for a proposed destination: its last
// component without control characters and leading dots (no hidden file
// by a server's say), or "download".
std::string suggested_download_name(const std::filesystem::path& destination);

// Page load in "content": arms the watchdog, hints the control capsule,
// hands over from the splash window and hides the network overlay.
void handle_content_page_load(const wsh::AppHandle& app, const wsh::Webview& webview, const wsh::url::Url& url,
                              wsh::PageLoadPhase phase);

// Body of a detached thread: hands url to the system's default handler.
void open_external_url(wsh::AppHandle app, std::string url);

// Starts navigation_watchdog for generation in the background.
void schedule_navigation_watchdog(const wsh::AppHandle& app, std::uint64_t generation);

// 22 s after a load started: if nothing has loaded since and the home page
// can't be reached, marks the connection lost.
asio::awaitable<void> navigation_watchdog(wsh::AppHandle app, std::uint64_t generation);

// Tells the control capsule whether url is on a sign-in host.
void update_control_for_url(const wsh::AppHandle& app, const wsh::url::Url& url);

}  // namespace pelnor
