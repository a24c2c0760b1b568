// The window shell's backend on GTK 3 and WebKitGTK 4.1.
//
// Every operation may be called from any thread: it runs on the GTK main
// thread through one ThreadGate, in request order, and returns once carried
// out. Windows and webviews are kept by label and touched on the main thread
// only. App pages are served by the embedded-asset scheme in a web context of
// their own; outside pages (the content webview and the windows it opens)
// live in a second web context with no native message handler and without
// the scheme. Both contexts share one persistent website data manager, and so
// one network process.
// This platform has no Reopen run event.
//
// WebKitGTK 2.50 does not tell a main-frame navigation from a subframe's, so
// a webview's navigation handler is asked about both.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wsh/app.hpp"
#include "wsh/backend.hpp"
#include "wsh/gtk/thread_gate.hpp"

namespace wsh::gtk {

class GtkBackend final : public Backend, public std::enable_shared_from_this<GtkBackend> {
 public:
  // Initialises GTK on the calling thread, which becomes the main thread.
  // Fails when no display can be opened.
  static Result<std::shared_ptr<GtkBackend>> create(std::shared_ptr<const Context> context);
  ~GtkBackend() override;
  GtkBackend(const GtkBackend&) = delete;
  GtkBackend& operator=(const GtkBackend&) = delete;

  // Connects the application: its core (held weakly, since the core owns
  // this backend), the plug-ins, the command handler and the setup hook.
  void attach(const std::shared_ptr<AppCore>& core, std::vector<Plugin> plugins, CommandHandler commands,
              SetupHook setup);

  // Main thread. On ready: creates the configured windows, calls the setup
  // hook, then raises Ready. Runs until exit(), restart() or the end of the
  // last window; returns the exit code (restart() execs instead).
  int run(RunEventHandler handler);

  const std::vector<Plugin>& plugins() const { return plugins_; }
  const std::shared_ptr<ThreadGate>& gate() const { return gate_; }
  const Context& context() const { return *context_; }

  // Main thread only; null when there is no such window or webview.
  GtkWindow* native_window(std::string_view label) const;
  WebKitWebView* native_webview(std::string_view label) const;

  // Backend.
  bool window_exists(std::string_view label) override;
  Result<> create_window(const WindowSpec& desc) override;
  Result<> window_show(std::string_view label) override;
  Result<> window_hide(std::string_view label) override;
  Result<> window_unminimize(std::string_view label) override;
  Result<> window_set_focus(std::string_view label) override;
  Result<> window_close(std::string_view label) override;
  Result<PhysicalSize> window_inner_size(std::string_view label) override;
  Result<double> window_scale_factor(std::string_view label) override;
  Result<> window_on_event(std::string_view label, WindowEventHandler handler) override;
  Result<> add_child_webview(std::string_view window_label, WebviewSpec desc, PhysicalPosition position,
                             PhysicalSize size) override;

  bool webview_exists(std::string_view label) override;
  std::optional<std::string> webview_window(std::string_view label) override;
  Result<> webview_navigate(std::string_view label, const url::Url& url) override;
  Result<> webview_reload(std::string_view label) override;
  Result<> webview_eval(std::string_view label, std::string script) override;
  Result<> webview_show(std::string_view label) override;
  Result<> webview_hide(std::string_view label) override;
  Result<> webview_set_focus(std::string_view label) override;
  Result<> webview_set_position(std::string_view label, PhysicalPosition position) override;
  Result<> webview_set_size(std::string_view label, PhysicalSize size) override;
  Result<> webview_set_cookie(std::string_view label, const Cookie& cookie) override;

  Result<> create_tray(TraySpec desc) override;
  bool tray_shown() override;

  std::optional<std::filesystem::path> save_dialog(std::string title, std::string suggested_name,
                                                   std::optional<std::string> parent_window) override;
  void open_with_default_handler(const std::string& url) override;
  Result<std::filesystem::path> app_data_dir() override;

  void exit(int code) override;
  void restart() override;

 private:
  struct WindowRec {
    std::string label;
    GtkWidget* window = nullptr;  // toplevel
    GtkWidget* layout = nullptr;  // GtkLayout holding the webviews
    WindowSpec desc;
    std::vector<WindowEventHandler> handlers;
    std::vector<std::string> children;        // webview labels, in the order added
    std::optional<std::string> own_webview;   // fills the window and follows its size
    WebKitWebView* app_anchor = nullptr;      // app pages added later share its process
    int width = -1, height = -1;              // last allocation, logical
    int x = 0, y = 0;
    bool moved_once = false;
    bool opened_by_page = false;  // by a page's window.open or target=_blank
    bool reviving = false;        // its app pages are to be made anew
  };

  struct WebviewRec {
    std::string label;
    std::string window_label;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content_manager = nullptr;
    WebviewSpec desc;
    bool bridge = false;        // has the native message handler
    std::string committed_uri;  // the page now in the main frame
    // The address of the navigation last let through: the engine still
    // reports the page being left when a load from the page starts.
    std::string navigating_uri;
    bool load_failed = false;   // the main frame's current load failed
  };

  struct DownloadRec {
    std::string webview_label;
    std::string url;
    std::optional<std::filesystem::path> destination;
    bool failed = false;
    bool refused = false;
  };

  GtkBackend(std::shared_ptr<const Context> context, bool gpu_gl);

  // Runs f on the main thread; a closed gate or an exception become errors.
  template <class T>
  Result<T> call(const std::function<Result<T>()>& f);
  template <class T>
  T query(const std::function<T()>& f, T fallback);
  // call() with the record of the labelled window or webview, failing when
  // there is none; fn returns a Result<T>, or nothing for T = void.
  template <class T = void, class F>
  Result<T> with_window(std::string_view label, F&& fn);
  template <class T = void, class F>
  Result<T> with_webview(std::string_view label, F&& fn);

  // Windows (windows.cpp).
  Result<> create_window_now(const WindowSpec& desc);
  WindowRec* window_rec(std::string_view label);
  const WindowRec* window_rec(std::string_view label) const;
  WindowRec* window_of_widget(GtkWidget* widget);
  int scale_of(const WindowRec& w) const;
  // Physical pixels to GTK's logical ones at scale.
  static int logical_px(double physical, int scale);
  // Removes a window that never became one: no events, no "last window" exit.
  void discard_window(const std::string& label);
  using WindowMap = std::map<std::string, std::unique_ptr<WindowRec>, std::less<>>;
  // Takes a window's record out, its webviews forgotten and its signals
  // disconnected.
  std::unique_ptr<WindowRec> detach_window(WindowMap::iterator it);
  PhysicalSize inner_size_of(const WindowRec& w) const;
  void emit_window_event(const std::string& label, WindowEvent& event);
  // An event with nothing but its kind, for the window widget belongs to.
  void emit_plain_window_event(GtkWidget* widget, WindowEventKind kind);
  void window_destroyed(GtkWidget* window);
  static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer self);
  static void on_destroy(GtkWidget* widget, gpointer self);
  static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer self);
  static gboolean on_focus_in(GtkWidget* widget, GdkEventFocus* event, gpointer self);
  static gboolean on_focus_out(GtkWidget* widget, GdkEventFocus* event, gpointer self);
  static void on_layout_allocate(GtkWidget* layout, GdkRectangle* allocation, gpointer self);
  static void on_scale_notify(GObject* window, GParamSpec* pspec, gpointer self);
  static gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer self);

  // Webviews (webviews.cpp).
  Result<> add_webview_now(WindowRec& window, WebviewSpec desc, PhysicalPosition position, PhysicalSize size,
                           bool fills_window, WebKitWebView* opener);
  WebviewRec* webview_rec(std::string_view label);
  const WebviewRec* webview_rec(std::string_view label) const;
  WebviewRec* webview_of_view(WebKitWebView* view);
  WebviewRec* webview_of_manager(WebKitUserContentManager* manager);
  Result<WebKitWebContext*> app_context();
  Result<WebKitWebContext*> content_context();
  void restack(WindowRec& window);
  void allocate_while_hidden(WindowRec& window);
  void forget_webview(const std::string& label);
  std::optional<Webview> webview_handle(const std::string& label) const;
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
  static void on_ready_to_show(WebKitWebView* view, gpointer self);
  static void on_close(WebKitWebView* view, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri, GError* error,
                                 gpointer self);
  static void on_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self);
  // Makes the window's app pages anew, in their places, sharing one new web
  // process.
  void revive_app_pages(const std::string& window_label);
  static void on_download_started(WebKitWebContext* context, WebKitDownload* download, gpointer self);
  static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer self);
  static void on_download_failed(WebKitDownload* download, GError* error, gpointer self);
  static void on_download_finished(WebKitDownload* download, gpointer self);

  // The command bridge (bridge.cpp).
  static gboolean on_script_message(WebKitUserContentManager* manager, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self);

  // Cookies (cookies.cpp).
  Result<> set_cookie_on(const std::string& label, const Cookie& cookie);

  // The loop (run_loop.cpp).
  void request_exit(std::optional<int> code, bool restart);
  void emit_run_event(const RunEvent& event);
  void on_ready();
  void destroy_all_windows();

  std::shared_ptr<const Context> context_;
  std::shared_ptr<ThreadGate> gate_;
  std::weak_ptr<AppCore> core_;
  std::vector<Plugin> plugins_;
  CommandHandler commands_;
  SetupHook setup_;
  RunEventHandler run_handler_;
  std::vector<std::string> argv_;
  std::filesystem::path restart_executable_;

  WindowMap windows_;
  std::map<std::string, std::unique_ptr<WebviewRec>, std::less<>> webviews_;
  std::map<WebKitDownload*, DownloadRec> downloads_;
  WebKitWebContext* app_context_ = nullptr;
  WebKitWebContext* content_context_ = nullptr;
  const bool gpu_gl_;  // outside pages are drawn with GL only on a GPU
  std::uint64_t popup_serial_ = 0;

  GMainLoop* loop_ = nullptr;
  bool running_ = false;
  bool exiting_ = false;
  bool restart_ = false;
  bool tearing_down_ = false;
  int exit_code_ = 0;
};

// Text of every operation refused because the main loop has ended.
inline constexpr std::string_view kLoopEnded = "the event loop has ended";

template <class T>
Result<T> GtkBackend::call(const std::function<Result<T>()>& f) {
  std::optional<Result<T>> out;
  const bool ran = gate_->run([&] {
    try {
      out.emplace(f());
    } catch (const std::exception& e) {
      out.emplace(fail(std::string("internal error: ") + e.what()));
    } catch (...) {
      out.emplace(fail("internal error"));
    }
  });
  if (!ran || !out) return fail(std::string(kLoopEnded));
  return std::move(*out);
}

template <class T>
T GtkBackend::query(const std::function<T()>& f, T fallback) {
  std::optional<T> out;
  const bool ran = gate_->run([&] {
    try {
      out.emplace(f());
    } catch (...) {
    }
  });
  if (!ran || !out) return fallback;
  return std::move(*out);
}

}  // namespace wsh::gtk
