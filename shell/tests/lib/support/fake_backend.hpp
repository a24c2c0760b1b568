// A recording stand-in for the window shell's backend, for tests of the
// Desktop shell's logic. Every call is recorded as one line of text
// ("webview_set_size sidebar-toggle 48x48"); failures are scripted by
// operation, label and an optional piece of the recorded line; windows and
// webviews exist as the test (or the code under test) makes them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "wsh/backend.hpp"

namespace pelnor::test {

struct FakeWindow {
  wsh::WindowSpec desc;
  wsh::PhysicalSize inner_size{1040, 680};
  double scale = 1.0;
  bool visible = false;
  bool closed = false;
  wsh::WindowEventHandler on_event;
};

struct FakeWebview {
  std::string window;
  wsh::WebviewSpec desc;
  wsh::PhysicalPosition position{};
  wsh::PhysicalSize size{};
  bool visible = true;
  std::optional<std::string> url;  // last navigation
  std::vector<wsh::Cookie> cookies;
  std::vector<std::string> scripts;  // evaluated, in order
};

struct SaveDialogRequest {
  std::string title;
  std::string suggested_name;
  std::optional<std::string> parent_window;
};

class FakeBackend final : public wsh::Backend {
 public:
  // ---- Set-up by the test.
  void add_window(const std::string& label, wsh::PhysicalSize inner = {1040, 680}, double scale = 1.0);
  void add_webview(const std::string& label, const std::string& window = "main");
  void remove_window(const std::string& label);  // and its webviews
  void remove_webview(const std::string& label);
  void set_inner_size(const std::string& window, wsh::PhysicalSize size);
  void set_scale(const std::string& window, double scale);
  // What create_window gives a new window.
  void set_new_window_geometry(wsh::PhysicalSize inner, double scale);

  // op fails with text for label (empty: any label) whenever the recorded
  // line also contains needle, except for the first `skip` such calls.
  void fail(std::string op, std::string label, std::string text, std::string needle = {}, int skip = 0);
  void clear_failures();

  void set_app_data_dir(wsh::Result<std::filesystem::path> dir);
  // Whether a tray host shows the tray icon; true unless set otherwise, as
  // on a desktop whose panel shows tray icons.
  void set_tray_shown(bool shown);
  void set_save_dialog_answer(std::optional<std::filesystem::path> answer);
  // Called inside exit(), so a test can see the state at that moment.
  void on_exit(std::function<void(int)> hook);
  // While held, open_with_default_handler blocks (as a slow system would).
  void hold_opener();
  void release_opener();

  // ---- Inspection.
  std::vector<std::string> calls() const;
  // calls() without the look-ups (window_exists, webview_exists,
  // webview_window), which every handle lookup makes.
  std::vector<std::string> actions() const;
  // Recorded lines that start with prefix.
  std::vector<std::string> calls_starting(const std::string& prefix) const;
  void clear_calls();
  // Waits up to timeout for a recorded line starting with prefix.
  bool wait_for_call(const std::string& prefix, std::chrono::milliseconds timeout);
  std::optional<FakeWindow> window(const std::string& label) const;
  std::optional<FakeWebview> webview(const std::string& label) const;
  // Labels of webviews in the order they were added.
  std::vector<std::string> webview_order() const;
  std::vector<wsh::TraySpec> trays() const;
  std::vector<SaveDialogRequest> save_dialogs() const;
  std::vector<std::string> opened_urls() const;
  // Threads that open_with_default_handler ran on, in call order.
  std::vector<std::thread::id> opener_threads() const;
  std::vector<int> exits() const;

  // ---- Driving the handlers the code under test installed.
  // Raises a window event; returns whether a close request was vetoed.
  bool raise_window_event(const std::string& label, wsh::WindowEvent event);
  // Drops every stored handler, breaking the cycles their captured
  // application handles make with this backend.
  void drop_handlers();

  // ---- wsh::Backend.
  bool window_exists(std::string_view label) override;
  wsh::Result<> create_window(const wsh::WindowSpec& desc) override;
  wsh::Result<> window_show(std::string_view label) override;
  wsh::Result<> window_hide(std::string_view label) override;
  wsh::Result<> window_unminimize(std::string_view label) override;
  wsh::Result<> window_set_focus(std::string_view label) override;
  wsh::Result<> window_close(std::string_view label) override;
  wsh::Result<wsh::PhysicalSize> window_inner_size(std::string_view label) override;
  wsh::Result<double> window_scale_factor(std::string_view label) override;
  wsh::Result<> window_on_event(std::string_view label, wsh::WindowEventHandler handler) override;
  wsh::Result<> add_child_webview(std::string_view window_label, wsh::WebviewSpec desc,
                                  wsh::PhysicalPosition position, wsh::PhysicalSize size) override;
  bool webview_exists(std::string_view label) override;
  std::optional<std::string> webview_window(std::string_view label) override;
  wsh::Result<> webview_navigate(std::string_view label, const wsh::url::Url& url) override;
  wsh::Result<> webview_reload(std::string_view label) override;
  wsh::Result<> webview_eval(std::string_view label, std::string script) override;
  wsh::Result<> webview_show(std::string_view label) override;
  wsh::Result<> webview_hide(std::string_view label) override;
  wsh::Result<> webview_set_focus(std::string_view label) override;
  wsh::Result<> webview_set_position(std::string_view label, wsh::PhysicalPosition position) override;
  wsh::Result<> webview_set_size(std::string_view label, wsh::PhysicalSize size) override;
  wsh::Result<> webview_set_cookie(std::string_view label, const wsh::Cookie& cookie) override;
  wsh::Result<> create_tray(wsh::TraySpec desc) override;
  bool tray_shown() override;
  std::optional<std::filesystem::path> save_dialog(std::string title, std::string suggested_name,
                                                   std::optional<std::string> parent_window) override;
  void open_with_default_handler(const std::string& url) override;
  wsh::Result<std::filesystem::path> app_data_dir() override;
  void exit(int code) override;
  void restart() override;

 private:
  struct Failure {
    std::string op, label, text, needle;
    int skip = 0;
  };
  // Records "op label detail" and returns the scripted failure, if any.
  // Must be called with mutex_ held.
  std::optional<std::string> record(std::string_view op, std::string_view label, const std::string& detail = {});
  wsh::Result<> window_op(std::string_view op, std::string_view label, const std::function<void(FakeWindow&)>& f);
  wsh::Result<> webview_op(std::string_view op, std::string_view label, const std::string& detail,
                           const std::function<void(FakeWebview&)>& f);

  mutable std::mutex mutex_;
  std::condition_variable recorded_;
  std::vector<std::string> calls_;
  std::vector<Failure> failures_;
  std::map<std::string, FakeWindow, std::less<>> windows_;
  std::map<std::string, FakeWebview, std::less<>> webviews_;
  std::vector<std::string> webview_order_;
  std::vector<wsh::TraySpec> trays_;
  bool tray_shown_ = true;
  std::vector<SaveDialogRequest> save_dialogs_;
  std::optional<std::filesystem::path> save_answer_;
  std::vector<std::string> opened_urls_;
  std::vector<std::thread::id> opener_threads_;
  bool opener_held_ = false;
  std::condition_variable opener_released_;
  std::vector<int> exits_;
  std::function<void(int)> exit_hook_;
  wsh::Result<std::filesystem::path> app_data_dir_ = wsh::fail("no application data directory");
  wsh::PhysicalSize new_inner_{1040, 680};
  double new_scale_ = 1.0;
};

// "x,y" and "WxH", as the recorded lines write positions and sizes.
std::string to_text(wsh::PhysicalPosition p);
std::string to_text(wsh::PhysicalSize s);

}  // namespace pelnor::test
