/*
 * Creates the main window with its content webview, two hidden overlays and the sidebar-toggle
 * control, and handles the window afterwards. build_main_window checks the URL and renders the
 * context script before it creates anything. It then attaches the children, wires the window-event
 * handler and lays everything out, and only then moves content off about:blank and starts the
 * network monitor. main_close_action settles close requests from the quit flag and from whether a
 * tray host shows the icon. show_main_window reuses "main" or "splash" before it builds anew.
 */
#include "lib/main_window.hpp"

#include "lib/content_handlers.hpp"
#include "lib/identity.hpp"
#include "lib/layout.hpp"
#include "lib/lifecycle.hpp"
#include "lib/network_monitor.hpp"
#include "lib/settings.hpp"
#include "lib/state.hpp"

namespace pelnor {

namespace {

wsh::WindowSpec main_window_spec() {
  wsh::WindowSpec desc;
  desc.label = "main";
  desc.title = "Pelnor";
  desc.width = 1040;
  desc.height = 680;
  desc.min_width = 860;
  desc.min_height = 560;
  desc.background_color = wsh::Rgba{25, 25, 25, 255};
  // Created hidden; nothing in build_main_window shows it.
  desc.visible = false;
  desc.theme = wsh::Theme::Dark;
  desc.center = true;
  return desc;
}

wsh::WebviewSpec content_webview_spec(const wsh::AppHandle& app, const wsh::url::Url& blank, std::string script) {
  wsh::WebviewSpec desc;
  desc.label = "content";
  // Starting on about:blank puts the init script, handlers and cookies in place before the home
  // page loads. The real URL is navigated to last in build_main_window.
  desc.url = wsh::WebviewUrl::external(blank);
  desc.initialization_script = std::move(script);
  desc.user_agent = std::string(CONTENT_USER_AGENT);
  // Each handler captures the handle by value, because the webview outlives this call.
  desc.on_navigation = [app](const wsh::url::Url& url, const wsh::NavigationCause& cause) {
    return handle_content_navigation(app, url, cause);
  };
  desc.on_new_window = [app](const wsh::url::Url& url, const wsh::NewWindowFeatures& features,
                             const wsh::NavigationCause& cause) {
    return handle_content_new_window(app, url, features, cause);
  };
  desc.on_download = [app](const wsh::Webview& webview, wsh::DownloadRequested* requested,
                           const wsh::DownloadFinished* finished) {
    return handle_content_download(app, webview, requested, finished);
  };
  desc.on_page_load = [app](const wsh::Webview& webview, const wsh::url::Url& url, wsh::PageLoadPhase phase) {
    handle_content_page_load(app, webview, url, phase);
  };
  return desc;
}

wsh::WebviewSpec app_page_spec(std::string label, bool transparent) {
  wsh::WebviewSpec desc;
  // The URL is built before label is moved on the next line; after std::move the string may be
  // empty.
  desc.url = wsh::WebviewUrl::app(label);  // each overlay's page has its label's path
  desc.label = std::move(label);
  desc.transparent = transparent;
  return desc;
}

// Adds an app page over the whole inner area and hides it.
wsh::Result<> add_hidden_overlay(const wsh::Window& window, std::string label, bool transparent,
                                 wsh::PhysicalSize inner) {
  auto overlay = window.add_child(app_page_spec(std::move(label), transparent), {0, 0}, inner);
  if (!overlay) return wsh::fail(overlay.error());
  // If hiding fails, the overlay stays attached and the error is returned.
  return overlay->hide();
}

wsh::Result<> bring_to_front(const wsh::Window& window) {
  // Stops at the first failing step, and later steps are not tried.
  if (auto r = window.show(); !r) return r;
  if (auto r = window.unminimize(); !r) return r;
  return window.set_focus();
}

wsh::Result<> build_main_window(const wsh::AppHandle& app, const std::string& text) {
  // When "main" already exists, it is only brought forward and the given URL is ignored.
  if (auto existing = app.get_window("main")) return bring_to_front(*existing);

  auto url = wsh::url::parse(text);
  if (!url) return wsh::fail(std::string(wsh::url::message(url.error())));
  // Only https on exactly the home host is accepted here; subdomains are refused.
  if (url->scheme() != "https" || url->host() != settings::HOME_HOST)
    return wsh::fail("Main window URL is not allowed");

  // Before the window, so that a failure here leaves nothing behind.
  auto script = desktop_context_script(app);
  if (!script) return wsh::fail(script.error());

  auto window = app.create_window(main_window_spec());
  if (!window) return wsh::fail(window.error());
  auto inner = window->inner_size();
  if (!inner) return wsh::fail(inner.error());
  auto scale = window->scale_factor();
  if (!scale) return wsh::fail(scale.error());

  // Reset before the collapsed control is added, so later layout passes size the control to match.
  app.state<ControlState>().is_expanded.store(false, std::memory_order_release);

  auto blank = wsh::url::parse("about:blank");
  if (!blank) return wsh::fail(std::string(wsh::url::message(blank.error())));
  auto content = window->add_child(content_webview_spec(app, *blank, std::move(*script)), {0, 0}, *inner);
  if (!content) return wsh::fail(content.error());
  // Before the first request to the service; a failure never stops the window.
  (void)set_desktop_cookies(*content, app);

  if (auto r = add_hidden_overlay(*window, "network-overlay", false, *inner); !r) return r;
  if (auto r = add_hidden_overlay(*window, "update-overlay", true, *inner); !r) return r;

  // The control webview starts collapsed, matching is_expanded.
  const auto g = control_geometry(*scale);
  // At scale 2, with an inner size of 2080 × 1360, the control is 96 × 96 at (1960, 1240).
  auto control = window->add_child(app_page_spec("sidebar-toggle", true),
                                   pinned_bottom_right(*inner, g.side, g.side, g.margin), {g.side, g.side});
  if (!control) return wsh::fail(control.error());

  // The handler keeps its own copies of the window handle and the app handle.
  if (auto r = window->on_window_event([app, w = *window](const wsh::WindowEvent& event) {
        handle_main_window_event(app, w, event);
      });
      !r)
    return r;

  // A failure here skips the navigation and the monitor but leaves the window and its children in
  // place.
  if (auto r = sync_main_layout(app); !r) return r;
  if (auto r = content->navigate(*url); !r) return r;
  start_network_monitor(app);
  return {};
}

}  // namespace

asio::awaitable<wsh::Result<>> open_main_window(wsh::AppHandle app, std::string url) {
  co_return build_main_window(app, url);
}

CloseAction main_close_action(const wsh::AppHandle& app) {
  // The acquire load pairs with the release store in quit_application.
  if (app.state<ForceQuitState>().quit_requested.load(std::memory_order_acquire)) return CloseAction::Close;
  // Hiding needs a tray host that shows the icon; without one, closing quits.
  return app.tray_shown() ? CloseAction::Hide : CloseAction::Quit;
}

void handle_main_window_event(const wsh::AppHandle& app, const wsh::Window& window, const wsh::WindowEvent& event) {
  switch (event.kind) {
    case wsh::WindowEventKind::CloseRequested:
      switch (main_close_action(app)) {
        case CloseAction::Close:
          break;
        case CloseAction::Hide:
          // The close is vetoed only when the event carries a slot for the veto.
          if (event.prevent_close) *event.prevent_close = true;
          (void)window.hide();
          break;
        case CloseAction::Quit:
          // The quit ends the loop, which takes the window down with the rest.
          if (event.prevent_close) *event.prevent_close = true;
          // quit_application sets the quit flag, so the close request that the exit raises
          // resolves to Close.
          quit_application(app);
          break;
      }
      break;
    case wsh::WindowEventKind::Resized:
      (void)sync_main_layout(app);
      break;
    default:
      break;
  }
}

void show_main_window(const wsh::AppHandle& app) {
  if (auto main = app.get_window("main")) {
    (void)main->show();
    (void)main->unminimize();
    (void)main->set_focus();
    // The splash branch below gets no such layout pass.
    schedule_main_layout_sync(app);
    return;
  }
  if (auto splash = app.get_window("splash")) {
    (void)splash->show();
    (void)splash->unminimize();
    (void)splash->set_focus();
    return;
  }
  // Neither window exists, so the build runs as a task and this call returns before it finishes.
  app.runtime().spawn(open_main_window_task(app));
}

asio::awaitable<void> open_main_window_task(wsh::AppHandle app) {
  (void)co_await open_main_window(app, std::string(settings::HOME_URL));
}

wsh::Result<> set_update_overlay_visible(const wsh::AppHandle& app, bool visible) {
  auto overlay = app.get_webview("update-overlay");
  if (!overlay) return wsh::fail("Update overlay webview is unavailable");
  // Hiding skips the focus step; showing stops before focusing if show fails.
  if (!visible) return overlay->hide();
  if (auto shown = overlay->show(); !shown) return shown;
  return overlay->set_focus();
}

}  // namespace pelnor
