// Webviews: the two web contexts, creation with their scripts and handlers,
// stacking, and the request handlers (navigation, new window, download,
// page load).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <system_error>
#include <utility>

#include "wsh/gtk/app_navigation.hpp"
#include "wsh/gtk/asset_path.hpp"
#include "wsh/gtk/asset_scheme.hpp"
#include "wsh/gtk/guard.hpp"
#include "wsh/gtk/gtk_backend.hpp"
#include "wsh/gtk/layered_view.hpp"
#include "wsh/gtk/page_scripts.hpp"
#include "wsh/gtk/platform.hpp"

namespace wsh::gtk {

namespace {

constexpr const char* kMessageHandler = "wsh";
// App pages need a few MiB beyond a blank page; above a fifth of this their
// web process releases memory.
constexpr unsigned kAppPagesMemoryLimitMiB = 32;
constexpr double kAppPagesMemoryPollSeconds = 5;

void add_script(WebKitUserContentManager* manager, const std::string& source) {
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

// The last path component of a name a server proposed; never a way out of
// the downloads folder.
std::string plain_file_name(const char* suggested) {
  std::string name = suggested ? suggested : "";
  if (auto slash = name.find_last_of('/'); slash != std::string::npos) name.erase(0, slash + 1);
  if (name == "." || name == "..") name.clear();
  return name;
}

}  // namespace

GtkBackend::WebviewRec* GtkBackend::webview_rec(std::string_view label) {
  auto it = webviews_.find(label);
  return it == webviews_.end() ? nullptr : it->second.get();
}

const GtkBackend::WebviewRec* GtkBackend::webview_rec(std::string_view label) const {
  auto it = webviews_.find(label);
  return it == webviews_.end() ? nullptr : it->second.get();
}

GtkBackend::WebviewRec* GtkBackend::webview_of_view(WebKitWebView* view) {
  for (auto& [label, rec] : webviews_)
    if (rec->view == view) return rec.get();
  return nullptr;
}

GtkBackend::WebviewRec* GtkBackend::webview_of_manager(WebKitUserContentManager* manager) {
  for (auto& [label, rec] : webviews_)
    if (rec->content_manager == manager) return rec.get();
  return nullptr;
}

std::optional<Webview> GtkBackend::webview_handle(const std::string& label) const {
  auto core = core_.lock();
  if (!core) return std::nullopt;
  return Webview(core, label);
}

Result<WebKitWebContext*> GtkBackend::app_context() {
  if (app_context_) return app_context_;
  // App pages share the service's website data, and with it its network
  // process (one less process), but not its web context: the embedded-asset
  // scheme exists only in theirs. They store nothing themselves.
  // Their web process gives back what it holds beyond a small page's needs
  // (the script heap, caches, the tiles of an overlay once hidden) every few
  // seconds; it is never ended for its size.
  auto content = content_context();
  if (content) {
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(pressure, kAppPagesMemoryLimitMiB);
    webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.2);
    webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.3);
    webkit_memory_pressure_settings_set_kill_threshold(pressure, 0);
    webkit_memory_pressure_settings_set_poll_interval(pressure, kAppPagesMemoryPollSeconds);
    app_context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager",
                                                   webkit_web_context_get_website_data_manager(*content),
                                                   "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
  } else {
    app_context_ = webkit_web_context_new_ephemeral();
  }
  register_app_scheme(app_context_, &context_->assets, [this](WebKitWebView* view) {
    const auto* rec = view ? webview_of_view(view) : nullptr;
    return rec && rec->bridge;
  });
  g_signal_connect(app_context_, "download-started", G_CALLBACK(&GtkBackend::on_download_started), this);
  return app_context_;
}

Result<WebKitWebContext*> GtkBackend::content_context() {
  if (content_context_) return content_context_;
  auto base = app_data_dir();
  if (!base) return fail(base.error());
  const auto data = *base / "webview";
  const auto cache = data / "cache";
  std::error_code ec;
  std::filesystem::create_directories(cache, ec);
  if (ec) return fail("unable to create " + data.string() + ": " + ec.message());
  std::filesystem::permissions(data, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, ec);
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  content_context_ = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  mark_app_scheme_local(content_context_);
  // Cookies of the service survive restarts.
  WebKitCookieManager* cookies = webkit_web_context_get_cookie_manager(content_context_);
  webkit_cookie_manager_set_persistent_storage(cookies, (data / "cookies.sqlite").c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  g_signal_connect(content_context_, "download-started", G_CALLBACK(&GtkBackend::on_download_started), this);
  return content_context_;
}

Result<> GtkBackend::add_webview_now(WindowRec& window, WebviewSpec desc, PhysicalPosition position,
                                     PhysicalSize size, bool fills_window, WebKitWebView* opener) {
  if (tearing_down_) return fail(std::string(kLoopEnded));
  if (desc.label.empty()) return fail("a webview needs a label");
  if (webview_rec(desc.label)) return fail("a webview labelled \"" + desc.label + "\" already exists");

  // Only the application's own pages get the native message handler; an
  // outside page, and every window it opens, never does.
  const bool app_page = desc.url.kind == WebviewUrl::Kind::App && !opener;
  std::string start_uri;
  if (!opener) {
    if (app_page) {
      start_uri = app_page_url(desc.url.value);
    } else {
      auto parsed = url::parse(desc.url.value);
      if (!parsed) return fail("invalid webview URL: " + std::string(url::message(parsed.error())));
      start_uri = parsed->href();
    }
  }

  WebKitWebView* related = opener;
  WebKitWebContext* web_context = nullptr;
  if (!related) {
    if (app_page && window.app_anchor) {
      // App pages of one window share one web process.
      related = window.app_anchor;
    } else {
      auto ctx = app_page ? app_context() : content_context();
      if (!ctx) return fail(ctx.error());
      web_context = *ctx;
    }
  }

  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  add_script(manager, bridge_script(window.label, desc.label));
  for (auto script : context_->plugin_init_scripts) add_script(manager, std::string(script));
  if (desc.initialization_script) add_script(manager, *desc.initialization_script);
  if (app_page) {
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, kMessageHandler, nullptr);
    g_signal_connect(manager, "script-message-with-reply-received::wsh", G_CALLBACK(&GtkBackend::on_script_message),
                     this);
  }

  WebKitSettings* settings = webkit_settings_new();
  // The app scheme is local: without this each app page would be an origin
  // of its own path and could not fetch its own files.
  if (app_page) webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);
  if (desc.user_agent) webkit_settings_set_user_agent(settings, desc.user_agent->c_str());
  // window.open stays the engine's own way: only from a user's click or key,
  // never from a page's timer; the new-window handler then decides.
  // Our own opaque pages are small and still: drawn without GL, their web
  // process keeps no GL context and no tiles of an overlay once shown (tens
  // of MB). Transparent ones need GL: without it WebKit lays each repainted
  // area over what it held there, so half-transparent pixels darken with
  // every repaint and what moved away stays. Outside pages use GL where a
  // GPU draws it; a software GL would only spend the CPU's time and some
  // 65 MiB of their web process on buffers.
  if (app_page ? !desc.transparent : !gpu_gl_)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  GtkWidget* widget =
      related ? GTK_WIDGET(g_object_new(layered_view_type(), "related-view", related, "user-content-manager",
                                        manager, "settings", settings, nullptr))
              : GTK_WIDGET(g_object_new(layered_view_type(), "web-context", web_context, "user-content-manager",
                                        manager, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(manager);
  auto* view = WEBKIT_WEB_VIEW(widget);

  if (desc.transparent) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
    set_layering(view, Layering::Over);
  } else if (app_page && window.desc.background_color && window.desc.background_color->a == 255) {
    // Our own opaque pages start in the window's colour instead of white; an
    // outside page keeps the browser's default canvas, as its authors expect.
    const auto c = *window.desc.background_color;
    const GdkRGBA rgba{c.r / 255.0, c.g / 255.0, c.b / 255.0, 1.0};
    webkit_web_view_set_background_color(view, &rgba);
  }

  const int s = scale_of(window);
  gtk_widget_set_size_request(widget, logical_px(size.width, s), logical_px(size.height, s));
  gtk_layout_put(GTK_LAYOUT(window.layout), widget, logical_px(position.x, s), logical_px(position.y, s));

  auto rec = std::make_unique<WebviewRec>();
  rec->label = desc.label;
  rec->window_label = window.label;
  rec->view = view;
  rec->content_manager = webkit_web_view_get_user_content_manager(view);
  rec->bridge = app_page;
  rec->desc = std::move(desc);
  const std::string label = rec->label;
  webviews_.emplace(label, std::move(rec));
  window.children.push_back(label);
  if (fills_window) window.own_webview = label;
  if (app_page && !window.app_anchor) window.app_anchor = view;

  g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkBackend::on_decide_policy), this);
  g_signal_connect(view, "create", G_CALLBACK(&GtkBackend::on_create), this);
  g_signal_connect(view, "close", G_CALLBACK(&GtkBackend::on_close), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(&GtkBackend::on_load_changed), this);
  g_signal_connect(view, "load-failed", G_CALLBACK(&GtkBackend::on_load_failed), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(&GtkBackend::on_process_terminated), this);

  gtk_widget_show(widget);
  restack(window);
  allocate_while_hidden(window);
  // A window opened by a page loads what the page asked for by itself.
  if (!opener) webkit_web_view_load_uri(view, start_uri.c_str());
  return {};
}

// GTK allocates nothing inside a window that was never shown; give its
// webviews their places now, so a page built hidden lays out at its size.
void GtkBackend::allocate_while_hidden(WindowRec& window) {
  if (gtk_widget_get_mapped(window.window)) return;
  for (const auto& label : window.children) {
    auto* v = webview_rec(label);
    if (!v) continue;
    GtkWidget* child = GTK_WIDGET(v->view);
    int x = 0, y = 0, width = 0, height = 0, min = 0, natural = 0;
    gtk_container_child_get(GTK_CONTAINER(window.layout), child, "x", &x, "y", &y, nullptr);
    gtk_widget_get_size_request(child, &width, &height);
    gtk_widget_get_preferred_width(child, &min, &natural);
    gtk_widget_get_preferred_height(child, &min, &natural);
    GtkAllocation a{x, y, std::max(width, 1), std::max(height, 1)};
    gtk_widget_size_allocate(child, &a);
  }
}

void GtkBackend::restack(WindowRec& window) {
  // Later children above earlier ones, whatever was shown last.
  bool transparent_above = false;
  for (auto it = window.children.rbegin(); it != window.children.rend(); ++it) {
    auto* v = webview_rec(*it);
    if (!v) continue;
    if (!v->desc.transparent) set_layering(v->view, transparent_above ? Layering::KeepFrame : Layering::Plain);
    transparent_above = transparent_above || v->desc.transparent;
  }
  for (const auto& label : window.children) {
    auto* v = webview_rec(label);
    if (!v) continue;
    GtkWidget* widget = GTK_WIDGET(v->view);
    if (gtk_widget_get_has_window(widget) && gtk_widget_get_realized(widget))
      gdk_window_raise(gtk_widget_get_window(widget));
  }
}

void GtkBackend::forget_webview(const std::string& label) {
  auto it = webviews_.find(label);
  if (it == webviews_.end()) return;
  auto& rec = *it->second;
  g_signal_handlers_disconnect_by_data(rec.view, this);
  if (rec.content_manager) g_signal_handlers_disconnect_by_data(rec.content_manager, this);
  webviews_.erase(it);
}

gboolean GtkBackend::on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<GtkBackend*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    if (auto* rec = self->webview_of_view(view); rec && rec->bridge) {
      guarded("app page navigation", [&] { decide_app_navigation(*self, decision, type); });
      return TRUE;
    }
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  gboolean handled = FALSE;
  guarded("navigation handler", [&] {
    auto* rec = self->webview_of_view(view);
    if (!rec) return;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* requested = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string uri = requested ? requested : "";
    if (!rec->desc.on_navigation) {
      rec->navigating_uri = uri;
      return;
    }
    handled = TRUE;
    auto parsed = url::parse(uri);
    if (!parsed) {
      webkit_policy_decision_ignore(decision);
      return;
    }
    const auto handler = rec->desc.on_navigation;
    const NavigationCause cause{webkit_navigation_action_is_user_gesture(action) != FALSE};
    bool allow = false;
    guarded("navigation handler", [&] { allow = handler(*parsed, cause); });
    if (!allow) {
      webkit_policy_decision_ignore(decision);
      return;
    }
    if (auto* still = self->webview_of_view(view)) still->navigating_uri = uri;  // the handler ran code of its own
    webkit_policy_decision_use(decision);
  });
  return handled;
}

GtkWidget* GtkBackend::on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
  auto* self = static_cast<GtkBackend*>(data);
  GtkWidget* created = nullptr;
  guarded("new window handler", [&] {
    auto* rec = self->webview_of_view(view);
    if (!rec || !rec->desc.on_new_window) return;
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    auto parsed = url::parse(uri ? uri : "");
    if (!parsed) return;
    const auto handler = rec->desc.on_new_window;
    const NavigationCause cause{webkit_navigation_action_is_user_gesture(action) != FALSE};
    NewWindowResponse response = NewWindowResponse::Deny;
    guarded("new window handler", [&] { response = handler(*parsed, NewWindowFeatures{}, cause); });
    if (response != NewWindowResponse::Allow) return;

    rec = self->webview_of_view(view);  // the handler ran code of its own
    if (!rec) return;
    // The opener's scripts, identity and request handlers, but not its
    // page-load handler: the pop-up's loads are not the opener's.
    WebviewSpec desc = rec->desc;
    desc.on_page_load = nullptr;
    WindowSpec window_spec;
    window_spec.label = rec->label + "-window-" + std::to_string(++self->popup_serial_);
    window_spec.title = "";
    window_spec.visible = false;  // shown on ready-to-show
    if (!self->create_window_now(window_spec)) return;
    auto* window = self->window_rec(window_spec.label);
    window->opened_by_page = true;
    desc.label = window_spec.label;
    desc.url = WebviewUrl{WebviewUrl::Kind::External, parsed->href()};
    desc.transparent = false;
    auto added = self->add_webview_now(*window, std::move(desc), PhysicalPosition{}, self->inner_size_of(*window), true,
                                       view);
    if (!added) {
      self->discard_window(window_spec.label);
      return;
    }
    auto* popup = self->webview_rec(window_spec.label);
    g_signal_connect(popup->view, "ready-to-show", G_CALLBACK(&GtkBackend::on_ready_to_show), self);
    created = GTK_WIDGET(popup->view);
  });
  return created;
}

void GtkBackend::on_ready_to_show(WebKitWebView* view, gpointer data) {
  auto* self = static_cast<GtkBackend*>(data);
  guarded("new window shown", [&] {
    auto* rec = self->webview_of_view(view);
    if (!rec) return;
    auto* window = self->window_rec(rec->window_label);
    if (!window) return;
    GdkRectangle geometry{};
    webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &geometry);
    if (geometry.width > 0 && geometry.height > 0)
      gtk_window_resize(GTK_WINDOW(window->window), geometry.width, geometry.height);
    gtk_widget_show(window->window);
    gtk_window_present(GTK_WINDOW(window->window));
  });
}

void GtkBackend::on_close(WebKitWebView* view, gpointer data) {
  auto* self = static_cast<GtkBackend*>(data);
  guarded("window.close()", [&] {
    auto* rec = self->webview_of_view(view);
    if (!rec) return;
    auto* window = self->window_rec(rec->window_label);
    // Only a window that a page opened may be closed by a page.
    if (window && window->opened_by_page && window->own_webview == rec->label) gtk_widget_destroy(window->window);
  });
}

void GtkBackend::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<GtkBackend*>(data);
  guarded("page load handler", [&] {
    auto* rec = self->webview_of_view(view);
    if (!rec) return;
    const char* active = webkit_web_view_get_uri(view);
    std::string uri = active ? active : "";
    if (event == WEBKIT_LOAD_STARTED) {
      rec->load_failed = false;
      // A load the page started: the engine's active address is the old
      // page's until the new one commits. Its own navigation decision, just
      // before, has the address being loaded. (Frames inside a page are
      // decided too, but only a main-frame load starts here.)
      if (!rec->navigating_uri.empty()) uri = std::exchange(rec->navigating_uri, {});
    }
    if (event == WEBKIT_LOAD_COMMITTED) rec->committed_uri = uri;
    // Drawn without GL, a page's first frame can reach WebKit's side without
    // WebKit asking GTK to draw it: the page then stayed the window's
    // background until something else repainted it. A pass over the whole
    // webview once the page has loaded takes the frame in and draws it.
    if (event == WEBKIT_LOAD_FINISHED) gtk_widget_queue_draw(GTK_WIDGET(view));
    if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
    // WebKit ends a failed load with "finished" too; it finished nothing.
    if (event == WEBKIT_LOAD_FINISHED && rec->load_failed) return;
    if (!rec->desc.on_page_load) return;
    auto parsed = url::parse(uri);
    if (!parsed) return;
    auto handle = self->webview_handle(rec->label);
    if (!handle) return;
    const auto handler = rec->desc.on_page_load;
    handler(*handle, *parsed, event == WEBKIT_LOAD_STARTED ? PageLoadPhase::Started : PageLoadPhase::Finished);
  });
}

gboolean GtkBackend::on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar*, GError*, gpointer data) {
  auto* self = static_cast<GtkBackend*>(data);
  auto* rec = self->webview_of_view(view);
  if (!rec) return FALSE;
  rec->load_failed = true;
  // The engine's own error page would be a load of its own that finishes;
  // where loads are watched, what a failure shows is the handler's to say.
  return rec->desc.on_page_load ? TRUE : FALSE;
}

void GtkBackend::on_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* self = static_cast<GtkBackend*>(data);
  guarded("web process ended", [&] {
    auto* rec = self->webview_of_view(view);
    if (!rec || reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    // A crashed page would stay blank: load it again in a fresh process.
    std::fprintf(stderr, "wsh: the web process of webview \"%s\" ended (%s); reloading\n", rec->label.c_str(),
                 reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit" : "crash");
    if (!rec->bridge) {
      webkit_web_view_reload(view);
      return;
    }
    // Reloaded, each app page of the window would get a process of its own:
    // make them anew instead, once every one has heard of the end.
    auto* window = self->window_rec(rec->window_label);
    if (!window || window->reviving) return;
    window->reviving = true;
    self->gate_->post([self, label = window->label] { self->revive_app_pages(label); });
  });
}

void GtkBackend::revive_app_pages(const std::string& window_label) {
  auto* window = window_rec(window_label);
  if (!window || tearing_down_) return;
  window->reviving = false;
  window->app_anchor = nullptr;  // the first one made anew is the next
  const auto order = window->children;
  const int s = scale_of(*window);
  for (const auto& label : order) {
    auto* rec = webview_rec(label);
    if (!rec || !rec->bridge) continue;
    GtkWidget* old = GTK_WIDGET(rec->view);
    int x = 0, y = 0, width = 0, height = 0;
    gtk_container_child_get(GTK_CONTAINER(window->layout), old, "x", &x, "y", &y, nullptr);
    gtk_widget_get_size_request(old, &width, &height);
    const bool visible = gtk_widget_get_visible(old);
    const bool fills = window->own_webview == label;
    WebviewSpec desc = rec->desc;
    forget_webview(label);
    std::erase(window->children, label);
    gtk_widget_destroy(old);
    auto added = add_webview_now(*window, std::move(desc), PhysicalPosition{x * s, y * s},
                                 PhysicalSize{static_cast<std::uint32_t>(std::max(width, 0) * s),
                                              static_cast<std::uint32_t>(std::max(height, 0) * s)},
                                 fills, nullptr);
    if (!added) {
      std::fprintf(stderr, "wsh: webview \"%s\" could not be made again: %s\n", label.c_str(), added.error().c_str());
      continue;
    }
    if (!visible) gtk_widget_hide(GTK_WIDGET(webview_rec(label)->view));
  }
  // Each keeps its place in the stack.
  std::vector<std::string> kept;
  for (const auto& l : order)
    if (webview_rec(l)) kept.push_back(l);
  window->children = std::move(kept);
  restack(*window);
}

// ---- Downloads.

void GtkBackend::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* self = static_cast<GtkBackend*>(data);
  guarded("download started", [&] {
    WebKitWebView* view = webkit_download_get_web_view(download);
    auto* rec = view ? self->webview_of_view(view) : nullptr;
    // Without a handler WebKit keeps its own default.
    if (!rec || !rec->desc.on_download) return;
    DownloadRec d;
    d.webview_label = rec->label;
    const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
    d.url = uri ? uri : "";
    g_object_ref(download);
    self->downloads_.emplace(download, std::move(d));
    g_signal_connect(download, "decide-destination", G_CALLBACK(&GtkBackend::on_decide_destination), self);
    g_signal_connect(download, "failed", G_CALLBACK(&GtkBackend::on_download_failed), self);
    g_signal_connect(download, "finished", G_CALLBACK(&GtkBackend::on_download_finished), self);
  });
}

gboolean GtkBackend::on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* self = static_cast<GtkBackend*>(data);
  gboolean handled = FALSE;
  guarded("download destination", [&] {
    auto it = self->downloads_.find(download);
    if (it == self->downloads_.end()) return;
    auto* rec = self->webview_rec(it->second.webview_label);
    if (!rec || !rec->desc.on_download) return;
    handled = TRUE;
    std::string name = plain_file_name(suggested);
    if (name.empty()) name = "download";
    DownloadRequested requested{it->second.url, downloads_dir() / name};
    auto handle = self->webview_handle(rec->label);
    const auto handler = rec->desc.on_download;
    bool accept = false;
    // The handler may run a modal dialog, and with it the main loop.
    if (handle) guarded("download handler", [&] { accept = handler(*handle, &requested, nullptr); });
    it = self->downloads_.find(download);
    if (it == self->downloads_.end()) return;
    if (!accept || requested.destination.empty() || !requested.destination.is_absolute()) {
      it->second.refused = true;
      webkit_download_cancel(download);
      return;
    }
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(requested.destination.c_str(), nullptr, &error);
    if (!uri) {
      if (error) g_error_free(error);
      it->second.refused = true;
      webkit_download_cancel(download);
      return;
    }
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, uri);
    g_free(uri);
    it->second.destination = requested.destination;
  });
  return handled;
}

void GtkBackend::on_download_failed(WebKitDownload* download, GError*, gpointer data) {
  auto* self = static_cast<GtkBackend*>(data);
  if (auto it = self->downloads_.find(download); it != self->downloads_.end()) it->second.failed = true;
}

void GtkBackend::on_download_finished(WebKitDownload* download, gpointer data) {
  auto* self = static_cast<GtkBackend*>(data);
  guarded("download finished", [&] {
    auto it = self->downloads_.find(download);
    if (it == self->downloads_.end()) return;
    DownloadRec d = std::move(it->second);
    self->downloads_.erase(it);
    g_signal_handlers_disconnect_by_data(download, self);
    g_object_unref(download);
    if (d.refused) return;
    auto* rec = self->webview_rec(d.webview_label);
    if (!rec || !rec->desc.on_download) return;
    auto handle = self->webview_handle(d.webview_label);
    if (!handle) return;
    const DownloadFinished finished{d.url, d.failed ? std::nullopt : d.destination, !d.failed};
    const auto handler = rec->desc.on_download;
    handler(*handle, nullptr, &finished);
  });
}

}  // namespace wsh::gtk
