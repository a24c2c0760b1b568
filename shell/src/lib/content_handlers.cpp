/*
 * Decides what the content webview may load, open in a new window and download, and drives the
 * rest of the shell from its page loads. Navigation and new-window requests share one rule:
 * requests picked by is_metrika_request are refused, allowed URLs stay in the webview, and
 * anything else opens outside only on a user gesture. Each load start bumps a shared generation
 * and arms a 22-second watchdog for it. A finished load on the home host bumps the generation
 * again, so the watchdog acts only if nothing has happened since.
 */
#include "lib/content_handlers.hpp"

#include <chrono>
#include <system_error>
#include <thread>

#include "lib/layout.hpp"
#include "lib/navigation.hpp"
#include "lib/network_monitor.hpp"
#include "lib/page_event.hpp"
#include "lib/probe.hpp"
#include "lib/settings.hpp"
#include "lib/state.hpp"
#include "lib/utf8.hpp"

namespace pelnor {

namespace {

constexpr auto kNavigationWatchdogDelay = std::chrono::seconds(22);
constexpr const char* kSaveDialogTitle = "Сохранить файл";
constexpr const char* kFallbackFileName = "download";

// Opens url outside when the user asked for it and its scheme is one the
// system handles; never waits. A page's own script or timer opens nothing.
void open_outside_if_external(const wsh::AppHandle& app, const wsh::url::Url& url,
                              const wsh::NavigationCause& cause) {
  if (!cause.user_gesture || !is_external_scheme(url.scheme())) return;
  try {
    // The thread is detached so that the request handler returns without waiting for the system's
    // handler. The app handle and the href are copied into the thread.
    std::thread(open_external_url, app, url.href()).detach();
  } catch (const std::system_error&) {
    // No thread: the link is simply not followed.
  }
}

}  // namespace

bool handle_content_navigation(const wsh::AppHandle& app, const wsh::url::Url& url,
                               const wsh::NavigationCause& cause) {
  if (is_metrika_request(url)) return false;
  if (allow_in_webview(url)) return true;
  open_outside_if_external(app, url, cause);
  return false;
}

wsh::NewWindowResponse handle_content_new_window(const wsh::AppHandle& app, const wsh::url::Url& url,
                                                 const wsh::NewWindowFeatures&, const wsh::NavigationCause& cause) {
  if (is_metrika_request(url)) return wsh::NewWindowResponse::Deny;
  if (allow_in_webview(url)) return wsh::NewWindowResponse::Allow;
  open_outside_if_external(app, url, cause);
  return wsh::NewWindowResponse::Deny;
}

std::string suggested_download_name(const std::filesystem::path& destination) {
  const std::string bytes = destination.filename().native();
  // Any invalid UTF-8 replaces the whole name, which is also what makes the byte-wise C1 check
  // below sound.
  if (!is_valid_utf8(bytes)) return kFallbackFileName;
  std::string name;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    // Trace: "..\x07report.pdf" loses the 0x07 and then its leading dots, giving "report.pdf". A
    // name of only dots erases to empty and becomes "download".
    if (c < 0x20 || c == 0x7f) continue;
    // U+0080 to U+009F, the C1 controls, are 0xC2 0x80 to 0xC2 0x9F.
    if (c == 0xc2 && i + 1 < bytes.size() && static_cast<unsigned char>(bytes[i + 1]) <= 0x9f) {
      ++i;
      continue;
    }
    name += bytes[i];
  }
  name.erase(0, name.find_first_not_of('.'));
  if (name.empty()) return kFallbackFileName;
  return name;
}

bool handle_content_download(const wsh::AppHandle& app, const wsh::Webview& webview,
                             wsh::DownloadRequested* requested, const wsh::DownloadFinished*) {
  // A call without a request is a finish notice; there is nothing to decide, so it is accepted.
  if (!requested) return true;
  std::optional<std::string> parent;
  if (auto window = webview.window()) parent = window->label();
  auto chosen = app.backend().save_dialog(kSaveDialogTitle, suggested_download_name(requested->destination),
                                          std::move(parent));
  // A cancelled dialog returns false, which refuses the download.
  if (!chosen) return false;
  requested->destination = std::move(*chosen);
  return true;
}

void handle_content_page_load(const wsh::AppHandle& app, const wsh::Webview&, const wsh::url::Url& url,
                              wsh::PageLoadPhase phase) {
  auto& generation = app.state<NavigationState>().generation;
  if (phase == wsh::PageLoadPhase::Started) {
    // g is the value after the increment, so the watchdog waits on exactly this load's generation.
    const std::uint64_t g = generation.fetch_add(1, std::memory_order_acq_rel) + 1;
    schedule_navigation_watchdog(app, g);
    update_control_for_url(app, url);
    return;
  }

  // Finished loads on other hosts leave the generation alone, so the watchdog for the last start
  // stays armed.
  if (!url.has_host() || !host_matches(url.host(), settings::HOME_HOST)) return;
  generation.fetch_add(1, std::memory_order_acq_rel);

  // The first home load hands over from the splash: the main window is shown and focused if it
  // exists, and the splash is closed either way.
  if (auto splash = app.get_window("splash")) {
    if (auto main = app.get_window("main")) {
      (void)main->show();
      (void)main->set_focus();
      schedule_main_layout_sync(app);
    }
    (void)splash->close();
  } else {
    schedule_main_layout_sync(app);
  }

  // While the connection is marked lost, the offline overlay stays up.
  if (!app.state<ConnectionState>().is_offline.load(std::memory_order_acquire)) {
    if (auto overlay = app.get_webview("network-overlay")) (void)overlay->hide();
  }
}

void open_external_url(wsh::AppHandle app, std::string url) { app.backend().open_with_default_handler(url); }

void schedule_navigation_watchdog(const wsh::AppHandle& app, std::uint64_t generation) {
  app.runtime().spawn(navigation_watchdog(app, generation));
}

asio::awaitable<void> navigation_watchdog(wsh::AppHandle app, std::uint64_t generation) {
  co_await app.runtime().sleep(kNavigationWatchdogDelay);
  // Without a main window, the watchdog does nothing.
  if (!app.get_window("main")) co_return;
  if (app.state<NavigationState>().generation.load(std::memory_order_acquire) != generation) co_return;
  auto home = wsh::url::parse(settings::HOME_URL);
  if (!home) co_return;
  if (co_await probe(*home)) co_return;
  // Stored, not swapped: a stalled load re-sends "offline" even when the
  // connection was already marked lost.
  app.state<ConnectionState>().is_offline.store(true, std::memory_order_release);
  show_network_overlay(app, "offline");
}

void update_control_for_url(const wsh::AppHandle& app, const wsh::url::Url& url) {
  if (!url.has_host()) return;
  const auto host = url.host();
  // The auth check comes first, so a host that is both a sign-in host and the home host sends
  // "true". Hosts that are neither send nothing.
  const bool sign_in = is_auth_host(host);
  if (!sign_in && !host_matches(host, settings::HOME_HOST)) return;
  if (auto control = app.get_webview("sidebar-toggle"))
    (void)control->eval(page_event_script("pelnor:force-control-open", sign_in ? "true" : "false"));
}

}  // namespace pelnor
