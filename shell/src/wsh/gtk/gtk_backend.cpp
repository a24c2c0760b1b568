/*
 * Implements the backend's window, webview, cookie, tray and dialog operations. Each operation
 * that touches a window or webview record runs through call or query. The callable passed in looks
 * the record up by label at the moment it runs. with_window and with_webview add the "no
 * window/webview labelled" failure and let a void callable count as success. create sets up GTK
 * before the backend exists, and attach hands it the app core, plugins and handlers. The
 * destructor closes the gate before tearing down windows, downloads and web contexts.
 */
#include "wsh/gtk/gtk_backend.hpp"

#include <cmath>
#include <type_traits>

#include "wsh/gtk/gpu.hpp"
#include "wsh/gtk/platform.hpp"

#if __has_include("wsh/gtk/tray_sni.hpp")
#include "wsh/gtk/tray_sni.hpp"
// Defined only when the SNI tray header is present. Without it, create_tray fails and tray_shown
// answers false.
#define WSH_HAVE_SNI_TRAY 1
#endif

namespace wsh::gtk {

namespace {

std::string no_window(std::string_view label) { return "no window labelled \"" + std::string(label) + "\""; }
std::string no_webview(std::string_view label) { return "no webview labelled \"" + std::string(label) + "\""; }

// fn's value as the operation's result; nothing means success.
template <class T, class F, class Rec>
Result<T> outcome(F& fn, Rec& rec) {
  // The callable chooses the result: one returning nothing yields plain success, while one
  // returning a value or Result is passed on as Result<T>. For example, window_show's lambda
  // yields success, and window_inner_size's PhysicalSize becomes Result<PhysicalSize>.
  if constexpr (std::is_void_v<std::invoke_result_t<F&, Rec&>>) {
    fn(rec);
    return {};
  } else {
    return fn(rec);
  }
}

}  // namespace

template <class T, class F>
Result<T> GtkBackend::with_window(std::string_view label, F&& fn) {
  // The lookup happens inside the callable handed to call, not beforehand, so the record is found
  // or missed at the time the work actually runs.
  return call<T>([&]() -> Result<T> {
    auto* w = window_rec(label);
    if (!w) return fail(no_window(label));
    return outcome<T>(fn, *w);
  });
}

template <class T, class F>
Result<T> GtkBackend::with_webview(std::string_view label, F&& fn) {
  return call<T>([&]() -> Result<T> {
    auto* v = webview_rec(label);
    if (!v) return fail(no_webview(label));
    return outcome<T>(fn, *v);
  });
}

Result<std::shared_ptr<GtkBackend>> GtkBackend::create(std::shared_ptr<const Context> context) {
  if (!context) return fail("no context to build the window shell from");
  // The windows' WM_CLASS ("pelnor", "Pelnor"), which the desktop entry's
  // StartupWMClass names, whatever path started the process.
  if (!context->package_info.module_name.empty() && !g_get_prgname())
    g_set_prgname(context->package_info.module_name.c_str());
  // Probed once, before gtk_init_check, and handed to paint_on_cpu_without_gpu; the same answer is
  // stored in the backend as gpu_gl_.
  const bool gpu_gl = has_gpu_gl();
  paint_on_cpu_without_gpu(gpu_gl);
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display (is DISPLAY set?)");
  // Static, so the application name is set at most once per process, by the first create whose
  // config has a product name; later backends never rename it.
  static bool named = false;
  if (!named && !context->config.product_name.empty()) {
    g_set_application_name(context->config.product_name.c_str());
    named = true;
  }
  return std::shared_ptr<GtkBackend>(new GtkBackend(std::move(context), gpu_gl));
}

// The gate, argv and restart executable are all obtained once, here, so later operations see the
// values from construction time.
GtkBackend::GtkBackend(std::shared_ptr<const Context> context, bool gpu_gl)
    : context_(std::move(context)), gate_(ThreadGate::create()), argv_(read_own_argv()), restart_executable_(restart_executable()),
      gpu_gl_(gpu_gl) {}

GtkBackend::~GtkBackend() {
  // Closed first: cookie waits on other threads check gate.closed() and then fail with the
  // loop-ended message instead of sitting out their ten-second timeout.
  gate_->close();
  destroy_all_windows();
  for (auto& [download, rec] : downloads_) {
    // Handlers connected with this backend as data are cut before the reference is dropped, so no
    // download signal can reach the backend while it is being destroyed.
    g_signal_handlers_disconnect_by_data(download, this);
    g_object_unref(download);
  }
  downloads_.clear();
  // Either context may be null and is then skipped; each non-null one gets the same disconnect and
  // unref as the downloads.
  for (auto* ctx : {app_context_, content_context_}) {
    if (!ctx) continue;
    g_signal_handlers_disconnect_by_data(ctx, this);
    g_object_unref(ctx);
  }
  if (loop_) g_main_loop_unref(loop_);
}

// core_ is kept as a weak reference. on_script_message locks it and turns the bridge away once the
// core is gone. Builder::build calls this before running any plugin setup.
void GtkBackend::attach(const std::shared_ptr<AppCore>& core, std::vector<Plugin> plugins, CommandHandler commands,
                        SetupHook setup) {
  core_ = core;
  plugins_ = std::move(plugins);
  commands_ = std::move(commands);
  setup_ = std::move(setup);
}

// Plain lookups with no call wrapper, returning null for an unknown label; save_dialog uses
// native_window from inside its query callable.
GtkWindow* GtkBackend::native_window(std::string_view label) const {
  const auto* w = window_rec(label);
  return w ? GTK_WINDOW(w->window) : nullptr;
}

WebKitWebView* GtkBackend::native_webview(std::string_view label) const {
  const auto* v = webview_rec(label);
  return v ? v->view : nullptr;
}

// ---- Windows.

bool GtkBackend::window_exists(std::string_view label) {
  return query<bool>([&] { return window_rec(label) != nullptr; }, false);
}

Result<> GtkBackend::create_window(const WindowSpec& desc) {
  return call<void>([&] { return create_window_now(desc); });
}

Result<> GtkBackend::window_show(std::string_view label) {
  return with_window(label, [](WindowRec& w) { gtk_widget_show(w.window); });
}

Result<> GtkBackend::window_hide(std::string_view label) {
  return with_window(label, [](WindowRec& w) { gtk_widget_hide(w.window); });
}

Result<> GtkBackend::window_unminimize(std::string_view label) {
  return with_window(label, [](WindowRec& w) { gtk_window_deiconify(GTK_WINDOW(w.window)); });
}

Result<> GtkBackend::window_set_focus(std::string_view label) {
  return with_window(label, [](WindowRec& w) { gtk_window_present(GTK_WINDOW(w.window)); });
}

Result<> GtkBackend::window_close(std::string_view label) {
  // As the close button does: a close request the handlers may veto.
  return with_window(label, [](WindowRec& w) { gtk_window_close(GTK_WINDOW(w.window)); });
}

Result<PhysicalSize> GtkBackend::window_inner_size(std::string_view label) {
  return with_window<PhysicalSize>(label, [&](WindowRec& w) { return inner_size_of(w); });
}

Result<double> GtkBackend::window_scale_factor(std::string_view label) {
  return with_window<double>(label, [&](WindowRec& w) { return static_cast<double>(scale_of(w)); });
}

// An empty handler is dropped; any other is appended, so one window can collect several handlers.
Result<> GtkBackend::window_on_event(std::string_view label, WindowEventHandler handler) {
  return with_window(label, [&](WindowRec& w) {
    if (handler) w.handlers.push_back(std::move(handler));
  });
}

Result<> GtkBackend::add_child_webview(std::string_view window_label, WebviewSpec desc, PhysicalPosition position,
                                       PhysicalSize size) {
  return with_window(window_label, [&](WindowRec& w) {
    return add_webview_now(w, std::move(desc), position, size, false, nullptr);
  });
}

// ---- Webviews.

bool GtkBackend::webview_exists(std::string_view label) {
  return query<bool>([&] { return webview_rec(label) != nullptr; }, false);
}

std::optional<std::string> GtkBackend::webview_window(std::string_view label) {
  return query<std::optional<std::string>>(
      [&]() -> std::optional<std::string> {
        const auto* v = webview_rec(label);
        if (!v) return std::nullopt;
        return v->window_label;
      },
      std::nullopt);
}

Result<> GtkBackend::webview_navigate(std::string_view label, const url::Url& url) {
  return with_webview(label, [&](WebviewRec& v) { webkit_web_view_load_uri(v.view, url.href().c_str()); });
}

Result<> GtkBackend::webview_reload(std::string_view label) {
  return with_webview(label, [](WebviewRec& v) { webkit_web_view_reload(v.view); });
}

Result<> GtkBackend::webview_eval(std::string_view label, std::string script) {
  return with_webview(label, [&](WebviewRec& v) {
    webkit_web_view_evaluate_javascript(v.view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  });
}

Result<> GtkBackend::webview_show(std::string_view label) {
  return with_webview(label, [&](WebviewRec& v) {
    gtk_widget_show(GTK_WIDGET(v.view));
    // Showing a webview also restacks its window's webviews, provided the window record still
    // exists; hiding does not restack.
    if (auto* w = window_rec(v.window_label)) restack(*w);
  });
}

Result<> GtkBackend::webview_hide(std::string_view label) {
  return with_webview(label, [](WebviewRec& v) { gtk_widget_hide(GTK_WIDGET(v.view)); });
}

Result<> GtkBackend::webview_set_focus(std::string_view label) {
  return with_webview(label, [](WebviewRec& v) { gtk_widget_grab_focus(GTK_WIDGET(v.view)); });
}

Result<> GtkBackend::webview_set_position(std::string_view label, PhysicalPosition position) {
  return with_webview(label, [&](WebviewRec& v) -> Result<> {
    auto* w = window_rec(v.window_label);
    if (!w) return fail(no_window(v.window_label));
    // Positions and sizes come in physical pixels and go to GtkLayout through logical_px with the
    // window's integer scale. A webview whose window record is gone gets the no-window failure,
    // not the no-webview one.
    const int s = scale_of(*w);
    gtk_layout_move(GTK_LAYOUT(w->layout), GTK_WIDGET(v.view), logical_px(position.x, s), logical_px(position.y, s));
    allocate_while_hidden(*w);
    return {};
  });
}

Result<> GtkBackend::webview_set_size(std::string_view label, PhysicalSize size) {
  return with_webview(label, [&](WebviewRec& v) -> Result<> {
    auto* w = window_rec(v.window_label);
    if (!w) return fail(no_window(v.window_label));
    const int s = scale_of(*w);
    gtk_widget_set_size_request(GTK_WIDGET(v.view), logical_px(size.width, s), logical_px(size.height, s));
    allocate_while_hidden(*w);
    return {};
  });
}

Result<> GtkBackend::webview_set_cookie(std::string_view label, const Cookie& cookie) {
  // Not wrapped in with_webview: set_cookie_on makes its own calls and then waits for the cookie
  // store, which on the main thread means turning the main loop itself.
  return set_cookie_on(std::string(label), cookie);
}

// ---- Tray and platform services.

Result<> GtkBackend::create_tray(TraySpec desc) {
#ifdef WSH_HAVE_SNI_TRAY
  return call<void>([&]() -> Result<> { return create_sni_tray(std::move(desc)); });
#else
  (void)desc;
  return fail("tray is not available");
#endif
}

bool GtkBackend::tray_shown() {
#ifdef WSH_HAVE_SNI_TRAY
  return query<bool>([] { return sni_tray_shown(); }, false);
#else
  return false;
#endif
}

std::optional<std::filesystem::path> GtkBackend::save_dialog(std::string title, std::string suggested_name,
                                                             std::optional<std::string> parent_window) {
  return query<std::optional<std::filesystem::path>>(
      [&]() -> std::optional<std::filesystem::path> {
        // An unknown parent label opens the dialog without a parent instead of failing.
        GtkWindow* parent = parent_window ? native_window(*parent_window) : nullptr;
        return run_save_dialog(title, suggested_name, parent);
      },
      std::nullopt);
}

void GtkBackend::open_with_default_handler(const std::string& url) { open_uri_with_default_handler(url); }

// Reads only the context's identifier, so it needs no call wrapper.
Result<std::filesystem::path> GtkBackend::app_data_dir() { return data_dir_for(context_->config.identifier); }

}  // namespace wsh::gtk
