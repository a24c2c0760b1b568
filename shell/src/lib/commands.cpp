/*
 * Dispatches the eight shell commands by name. The five synchronous ones run at once on the
 * calling thread, while the three asynchronous ones are moved onto the app runtime as coroutines
 * and answer later. Every command is refused unless the call comes from the application's own
 * pages. The commands reach the "content", "sidebar-toggle" and "update-overlay" webviews by
 * label, and share the connection and control flags held in app state with the content handlers.
 */
#include "lib/commands.hpp"

#include <array>
#include <string_view>

#include "lib/layout.hpp"
#include "lib/main_window.hpp"
#include "lib/network_monitor.hpp"
#include "lib/page_event.hpp"
#include "lib/probe.hpp"
#include "lib/settings.hpp"
#include "lib/state.hpp"

namespace pelnor {

namespace {

// Maps a Result<> onto the call: success resolves with null, and failure rejects with the error
// text.
void answer(wsh::InvokeCall& call, const wsh::Result<>& result) {
  if (result)
    call.resolve(nullptr);
  else
    call.reject(result.error());
}

std::string parse_error_text(wsh::url::ParseError e) { return std::string(wsh::url::message(e)); }

// ---- Asynchronous commands: arguments are decoded on the runtime.

asio::awaitable<void> check_network(wsh::InvokeCall call) {
  auto text = call.arg_string("url");
  if (!text) co_return call.reject(text.error());
  auto url = wsh::url::parse(*text);
  if (!url) co_return call.reject(parse_error_text(url.error()));
  // Only https URLs whose host equals HOME_HOST exactly are probed. For example, http on the home
  // host, or any other host, is rejected before any network access.
  if (url->scheme() != "https" || url->host() != settings::HOME_HOST)
    co_return call.reject("Network check URL is not allowed");
  const bool online = co_await probe(*url);
  call.resolve(online);
}

asio::awaitable<void> open_main_window_command(wsh::InvokeCall call) {
  auto url = call.arg_string("url");
  if (!url) co_return call.reject(url.error());
  answer(call, co_await open_main_window(call.app(), *url));
}

asio::awaitable<void> retry_connection(wsh::InvokeCall call) {
  const auto& app = call.app();
  // The overlay shows "loading" before the probe; the outcome is reported through the overlay, not
  // through the reply.
  show_network_overlay(app, "loading");
  auto home = wsh::url::parse(settings::HOME_URL);
  if (!home) co_return call.reject(parse_error_text(home.error()));
  auto& connection = app.state<ConnectionState>();
  // Stored, not swapped: a retry sends its phases whatever the flag held.
  if (!co_await probe(*home)) {
    connection.is_offline.store(true, std::memory_order_release);
    show_network_overlay(app, "offline");
    // Resolves with null even when offline, since the page learns the state from the overlay.
    co_return call.resolve(nullptr);
  }
  // Clearing the flag before the reload lets handle_content_page_load hide the overlay once the
  // home page finishes loading.
  connection.is_offline.store(false, std::memory_order_release);
  auto content = app.get_webview("content");
  if (!content) co_return call.reject("Content webview is unavailable");
  // The overlay stays up until the home page has loaded again.
  answer(call, content->reload());
}

// ---- Synchronous commands.

void navigate_home(wsh::InvokeCall& call) {
  auto home = wsh::url::parse(settings::HOME_URL);
  if (!home) return call.reject(parse_error_text(home.error()));
  auto content = call.app().get_webview("content");
  if (!content) return call.reject("Content webview is unavailable");
  answer(call, content->navigate(*home));
}

void reload_content(wsh::InvokeCall& call) {
  auto content = call.app().get_webview("content");
  if (!content) return call.reject("Content webview is unavailable");
  answer(call, content->reload());
}

// Sizes the sidebar-toggle webview from the window's scale and pins it bottom-right using the
// final height. Expanding resizes before moving, and collapsing moves before resizing; both end at
// the same size and position.
wsh::Result<> resize_control(const wsh::AppHandle& app, bool expanded) {
  const auto metrics = read_main_window_metrics(app);
  if (!metrics) return wsh::fail(metrics.error());
  const auto g = control_geometry(metrics->scale);
  // Collapsed, the control is a square of side g.side.
  const std::uint32_t height = expanded ? g.expanded_height : g.side;
  auto control = app.get_webview("sidebar-toggle");
  if (!control) return wsh::fail("Control webview is unavailable");
  const auto position = pinned_bottom_right(metrics->inner, g.side, height, g.margin);
  if (expanded) {
    if (auto r = control->set_size({g.side, height}); !r) return r;
    return control->set_position(position);
  }
  if (auto r = control->set_position(position); !r) return r;
  return control->set_size({g.side, height});
}

void set_control_expanded(wsh::InvokeCall& call) {
  auto expanded = call.arg_bool("expanded");
  if (!expanded) return call.reject(expanded.error());
  // Stored first: later layout passes use it even if resizing fails now.
  call.app().state<ControlState>().is_expanded.store(*expanded, std::memory_order_release);
  answer(call, resize_control(call.app(), *expanded));
}

void show_update_overlay(wsh::InvokeCall& call) {
  auto version = call.arg_string("version");
  if (!version) return call.reject(version.error());
  auto notes = call.arg_string("notes");
  if (!notes) return call.reject(notes.error());
  std::string details;
  try {
    // The notes and version are sent as a JSON object, so quotes or markup in them reach the page
    // as data. dump throws on strings that are not valid UTF-8, and that exception becomes a
    // rejection.
    details = nlohmann::json{{"notes", *notes}, {"version", *version}}.dump();
  } catch (const nlohmann::json::exception& e) {
    return call.reject(std::string(e.what()));
  }
  auto overlay = call.app().get_webview("update-overlay");
  if (!overlay) return call.reject("Update overlay webview is unavailable");
  // The details are sent before the overlay is made visible.
  if (auto sent = overlay->eval(page_event_script("pelnor:update-details", details)); !sent)
    return call.reject(sent.error());
  answer(call, set_update_overlay_visible(call.app(), true));
}

void hide_update_overlay(wsh::InvokeCall& call) { answer(call, set_update_overlay_visible(call.app(), false)); }

}  // namespace

// Returns true as soon as a name matches, whether the call was run or rejected. The page-origin
// check comes after the name match, so unknown names still return false.
bool handle_invoke(wsh::InvokeCall& call) {
  using Sync = void (*)(wsh::InvokeCall&);
  using Async = asio::awaitable<void> (*)(wsh::InvokeCall);
  static constexpr std::array<std::pair<std::string_view, Sync>, 5> kSync{{
      {"navigate_home", navigate_home},
      {"reload_content", reload_content},
      {"set_control_expanded", set_control_expanded},
      {"show_update_overlay", show_update_overlay},
      {"hide_update_overlay", hide_update_overlay},
  }};
  static constexpr std::array<std::pair<std::string_view, Async>, 3> kAsync{{
      {"check_network", check_network},
      {"open_main_window", open_main_window_command},
      {"retry_connection", retry_connection},
  }};

  const std::string& name = call.command();
  for (const auto& [command, run] : kSync) {
    if (name != command) continue;
    if (!call.from_app_page()) {
      call.reject("command " + name + " is only for the application's own pages");
      return true;
    }
    run(call);
    return true;
  }
  for (const auto& [command, run] : kAsync) {
    if (name != command) continue;
    if (!call.from_app_page()) {
      call.reject("command " + name + " is only for the application's own pages");
      return true;
    }
    auto& runtime = call.app().runtime();
    // The call is moved into the coroutine and answered there, so the caller's call object must
    // not be used after this returns.
    runtime.spawn(run(std::move(call)));
    return true;
  }
  return false;
}

}  // namespace pelnor
