/*
 * Implements the recording backend declared in the header: every operation takes the single mutex,
 * appends its line to calls_ through record(), checks the scripted failures and only then touches
 * the in-memory windows and webviews. A scripted failure therefore wins over "not found" and
 * leaves the maps unchanged. Set-up and inspection methods share the same mutex, so tests may read
 * state while the code under test runs on other threads. Stored handlers and the exit hook are
 * copied out and called after the lock is released, so they can call back into the backend without
 * deadlocking on the non-recursive mutex.
 */
#include "support/fake_backend.hpp"


namespace pelnor::test {

std::string to_text(wsh::PhysicalPosition p) { return std::to_string(p.x) + "," + std::to_string(p.y); }
std::string to_text(wsh::PhysicalSize s) { return std::to_string(s.width) + "x" + std::to_string(s.height); }

namespace {
// Builds the error text "<kind> <label> not found", e.g. "webview content not found".
std::unexpected<std::string> not_found(std::string_view kind, std::string_view label) {
  return wsh::fail(std::string(kind) + " " + std::string(label) + " not found");
}
}  // namespace

// ---- Set-up.

void FakeBackend::add_window(const std::string& label, wsh::PhysicalSize inner, double scale) {
  // operator[] replaces any window already under this label, handler included.
  std::lock_guard lock(mutex_);
  FakeWindow w;
  w.desc.label = label;
  w.inner_size = inner;
  w.scale = scale;
  w.visible = true;
  windows_[label] = std::move(w);
}

void FakeBackend::add_webview(const std::string& label, const std::string& window) {
  std::lock_guard lock(mutex_);
  FakeWebview v;
  v.window = window;
  v.desc.label = label;
  webviews_[label] = std::move(v);
  // The label is appended to webview_order_ on every call, even when it replaces an existing
  // entry.
  webview_order_.push_back(label);
}

void FakeBackend::remove_window(const std::string& label) {
  std::lock_guard lock(mutex_);
  windows_.erase(label);
  // Webviews are tied to windows only by their window field, so closing a window drops every
  // webview whose window matches.
  std::erase_if(webviews_, [&](const auto& entry) { return entry.second.window == label; });
}

void FakeBackend::remove_webview(const std::string& label) {
  std::lock_guard lock(mutex_);
  webviews_.erase(label);
}

void FakeBackend::set_inner_size(const std::string& window, wsh::PhysicalSize size) {
  std::lock_guard lock(mutex_);
  // at() throws std::out_of_range for an unknown window, so the test fails loudly instead of
  // creating an entry.
  windows_.at(window).inner_size = size;
}

void FakeBackend::set_scale(const std::string& window, double scale) {
  std::lock_guard lock(mutex_);
  windows_.at(window).scale = scale;
}

void FakeBackend::set_new_window_geometry(wsh::PhysicalSize inner, double scale) {
  std::lock_guard lock(mutex_);
  new_inner_ = inner;
  new_scale_ = scale;
}

void FakeBackend::fail(std::string op, std::string label, std::string text, std::string needle, int skip) {
  std::lock_guard lock(mutex_);
  // Entries are kept in insertion order; record() scans them in that order for each call.
  failures_.push_back({std::move(op), std::move(label), std::move(text), std::move(needle), skip});
}

void FakeBackend::clear_failures() {
  std::lock_guard lock(mutex_);
  failures_.clear();
}

void FakeBackend::set_app_data_dir(wsh::Result<std::filesystem::path> dir) {
  std::lock_guard lock(mutex_);
  app_data_dir_ = std::move(dir);
}

void FakeBackend::set_save_dialog_answer(std::optional<std::filesystem::path> answer) {
  std::lock_guard lock(mutex_);
  save_answer_ = std::move(answer);
}

void FakeBackend::on_exit(std::function<void(int)> hook) {
  std::lock_guard lock(mutex_);
  exit_hook_ = std::move(hook);
}

// ---- Inspection.

std::vector<std::string> FakeBackend::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

// Filters by prefix with a trailing space, so "webview_exists content" is dropped but an op that
// merely begins with those letters would not be.
std::vector<std::string> FakeBackend::actions() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& line : calls_)
    if (!line.starts_with("window_exists ") && !line.starts_with("webview_exists ") &&
        !line.starts_with("webview_window "))
      out.push_back(line);
  return out;
}

std::vector<std::string> FakeBackend::calls_starting(const std::string& prefix) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& line : calls_)
    if (line.starts_with(prefix)) out.push_back(line);
  return out;
}

void FakeBackend::clear_calls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

bool FakeBackend::wait_for_call(const std::string& prefix, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The predicate scans all of calls_, including lines recorded before the wait began, so a call
  // already made returns true at once; clear_calls() first to wait only for new ones. record()
  // notifies under the lock, so no notification is missed.
  return recorded_.wait_for(lock, timeout, [&] {
    for (const auto& line : calls_)
      if (line.starts_with(prefix)) return true;
    return false;
  });
}

std::optional<FakeWindow> FakeBackend::window(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  // Returns a copy; later changes by the code under test are not seen through it.
  return it->second;
}

std::optional<FakeWebview> FakeBackend::webview(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = webviews_.find(label);
  if (it == webviews_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> FakeBackend::webview_order() const {
  std::lock_guard lock(mutex_);
  return webview_order_;
}

std::vector<wsh::TraySpec> FakeBackend::trays() const {
  std::lock_guard lock(mutex_);
  return trays_;
}

std::vector<SaveDialogRequest> FakeBackend::save_dialogs() const {
  std::lock_guard lock(mutex_);
  return save_dialogs_;
}

std::vector<std::string> FakeBackend::opened_urls() const {
  std::lock_guard lock(mutex_);
  return opened_urls_;
}

std::vector<int> FakeBackend::exits() const {
  std::lock_guard lock(mutex_);
  return exits_;
}

bool FakeBackend::raise_window_event(const std::string& label, wsh::WindowEvent event) {
  wsh::WindowEventHandler handler;
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    // The handler is copied out under the lock and called after it is released, so a handler that
    // calls window_show or similar can take the mutex again.
    if (it != windows_.end()) handler = it->second.on_event;
  }
  bool prevented = false;
  // prevent_close points at a local that lives only for this call; a handler that sets it vetoes
  // the close and the result is returned.
  if (event.kind == wsh::WindowEventKind::CloseRequested) event.prevent_close = &prevented;
  if (handler) handler(event);
  return prevented;
}

void FakeBackend::drop_handlers() {
  std::lock_guard lock(mutex_);
  for (auto& [label, w] : windows_) w.on_event = nullptr;
  // Resetting each spec to a default WebviewSpec discards whatever callbacks it carried while
  // keeping the webview itself.
  for (auto& [label, v] : webviews_) v.desc = wsh::WebviewSpec{};
  trays_.clear();
  exit_hook_ = nullptr;
}

// ---- Recording.

std::optional<std::string> FakeBackend::record(std::string_view op, std::string_view label,
                                               const std::string& detail) {
  // Label and detail are each added with a separating space only when non-empty, e.g.
  // record("exit", {}, "3") gives "exit 3" and record("restart", {}) gives "restart".
  std::string line(op);
  if (!label.empty()) {
    line += ' ';
    line += label;
  }
  if (!detail.empty()) {
    line += ' ';
    line += detail;
  }
  calls_.push_back(line);
  // Notified after every line so wait_for_call wakes on each new record.
  recorded_.notify_all();
  for (auto& f : failures_) {
    // A failure matches when op is equal, its label is empty or equal, and its needle is empty or
    // found anywhere in the full line.
    if (f.op != op || (!f.label.empty() && f.label != label) ||
        (!f.needle.empty() && line.find(f.needle) == std::string::npos))
      continue;
    // A matching entry with skip left is decremented and the scan goes on, so a later entry may
    // still fail this same call; with skip 1 the first matching call succeeds and the second
    // fails.
    if (f.skip > 0) {
      --f.skip;
      continue;
    }
    // The entry stays in failures_, so with skip at 0 it fails every later matching call until
    // clear_failures().
    return f.text;
  }
  return std::nullopt;
}

wsh::Result<> FakeBackend::window_op(std::string_view op, std::string_view label,
                                     const std::function<void(FakeWindow&)>& f) {
  std::lock_guard lock(mutex_);
  // Recording comes before the look-up, so calls to missing windows still appear in calls().
  if (auto failure = record(op, label)) return wsh::fail(*failure);
  auto it = windows_.find(label);
  if (it == windows_.end()) return not_found("window", label);
  f(it->second);
  return {};
}

wsh::Result<> FakeBackend::webview_op(std::string_view op, std::string_view label, const std::string& detail,
                                      const std::function<void(FakeWebview&)>& f) {
  std::lock_guard lock(mutex_);
  if (auto failure = record(op, label, detail)) return wsh::fail(*failure);
  auto it = webviews_.find(label);
  if (it == webviews_.end()) return not_found("webview", label);
  f(it->second);
  return {};
}

// ---- wsh::Backend: windows.

bool FakeBackend::window_exists(std::string_view label) {
  std::lock_guard lock(mutex_);
  // Any scripted failure for this op is consumed but ignored: the answer always comes from the
  // map.
  record("window_exists", label);
  return windows_.contains(label);
}

wsh::Result<> FakeBackend::create_window(const wsh::WindowSpec& desc) {
  std::lock_guard lock(mutex_);
  if (auto failure = record("create_window", desc.label)) return wsh::fail(*failure);
  // Duplicate labels are rejected only after the call is recorded and after scripted failures are
  // checked.
  if (windows_.contains(desc.label)) return wsh::fail("a window labelled " + desc.label + " exists");
  FakeWindow w;
  w.desc = desc;
  // Size and scale come from set_new_window_geometry, not from the spec; by default 1040x680 at
  // scale 1.
  w.inner_size = new_inner_;
  w.scale = new_scale_;
  w.visible = desc.visible;
  windows_[desc.label] = std::move(w);
  return {};
}

wsh::Result<> FakeBackend::window_show(std::string_view label) {
  return window_op("window_show", label, [](FakeWindow& w) { w.visible = true; });
}
wsh::Result<> FakeBackend::window_hide(std::string_view label) {
  return window_op("window_hide", label, [](FakeWindow& w) { w.visible = false; });
}
wsh::Result<> FakeBackend::window_unminimize(std::string_view label) {
  return window_op("window_unminimize", label, [](FakeWindow&) {});
}
wsh::Result<> FakeBackend::window_set_focus(std::string_view label) {
  return window_op("window_set_focus", label, [](FakeWindow&) {});
}

wsh::Result<> FakeBackend::window_close(std::string_view label) {
  std::lock_guard lock(mutex_);
  if (auto failure = record("window_close", label)) return wsh::fail(*failure);
  auto it = windows_.find(label);
  if (it == windows_.end()) return not_found("window", label);
  // Removes the window and its webviews the same way remove_window does, but as a recorded backend
  // call that can be scripted to fail.
  windows_.erase(it);
  std::erase_if(webviews_, [&](const auto& entry) { return entry.second.window == label; });
  return {};
}

wsh::Result<wsh::PhysicalSize> FakeBackend::window_inner_size(std::string_view label) {
  std::lock_guard lock(mutex_);
  if (auto failure = record("window_inner_size", label)) return wsh::fail(*failure);
  auto it = windows_.find(label);
  if (it == windows_.end()) return not_found("window", label);
  return it->second.inner_size;
}

wsh::Result<double> FakeBackend::window_scale_factor(std::string_view label) {
  std::lock_guard lock(mutex_);
  if (auto failure = record("window_scale_factor", label)) return wsh::fail(*failure);
  auto it = windows_.find(label);
  if (it == windows_.end()) return not_found("window", label);
  return it->second.scale;
}

wsh::Result<> FakeBackend::window_on_event(std::string_view label, wsh::WindowEventHandler handler) {
  return window_op("window_on_event", label, [&](FakeWindow& w) { w.on_event = std::move(handler); });
}

wsh::Result<> FakeBackend::add_child_webview(std::string_view window_label, wsh::WebviewSpec desc,
                                             wsh::PhysicalPosition position, wsh::PhysicalSize size) {
  std::lock_guard lock(mutex_);
  // Detail is "<webview label> <x,y> <WxH>", so a needle can match the child's label or geometry.
  const std::string detail = desc.label + " " + to_text(position) + " " + to_text(size);
  if (auto failure = record("add_child_webview", window_label, detail)) return wsh::fail(*failure);
  if (!windows_.contains(window_label)) return not_found("window", window_label);
  if (webviews_.contains(desc.label)) return wsh::fail("a webview labelled " + desc.label + " exists");
  FakeWebview v;
  v.window = std::string(window_label);
  v.position = position;
  v.size = size;
  // The label is copied before desc is moved into the webview, since the moved-from desc.label can
  // no longer be relied on.
  const std::string label = desc.label;
  v.desc = std::move(desc);
  webviews_[label] = std::move(v);
  webview_order_.push_back(label);
  return {};
}

// ---- wsh::Backend: webviews.

bool FakeBackend::webview_exists(std::string_view label) {
  std::lock_guard lock(mutex_);
  record("webview_exists", label);
  return webviews_.contains(label);
}

std::optional<std::string> FakeBackend::webview_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  record("webview_window", label);
  auto it = webviews_.find(label);
  if (it == webviews_.end()) return std::nullopt;
  return it->second.window;
}

wsh::Result<> FakeBackend::webview_navigate(std::string_view label, const wsh::url::Url& url) {
  return webview_op("webview_navigate", label, url.href(), [&](FakeWebview& v) { v.url = url.href(); });
}
wsh::Result<> FakeBackend::webview_reload(std::string_view label) {
  return webview_op("webview_reload", label, {}, [](FakeWebview&) {});
}
wsh::Result<> FakeBackend::webview_eval(std::string_view label, std::string script) {
  // The script is both the recorded detail and appended to the webview's scripts, so tests can
  // read either.
  return webview_op("webview_eval", label, script, [&](FakeWebview& v) { v.scripts.push_back(script); });
}
wsh::Result<> FakeBackend::webview_show(std::string_view label) {
  return webview_op("webview_show", label, {}, [](FakeWebview& v) { v.visible = true; });
}
wsh::Result<> FakeBackend::webview_hide(std::string_view label) {
  return webview_op("webview_hide", label, {}, [](FakeWebview& v) { v.visible = false; });
}
wsh::Result<> FakeBackend::webview_set_focus(std::string_view label) {
  return webview_op("webview_set_focus", label, {}, [](FakeWebview&) {});
}
wsh::Result<> FakeBackend::webview_set_position(std::string_view label, wsh::PhysicalPosition position) {
  return webview_op("webview_set_position", label, to_text(position),
                    [&](FakeWebview& v) { v.position = position; });
}
wsh::Result<> FakeBackend::webview_set_size(std::string_view label, wsh::PhysicalSize size) {
  return webview_op("webview_set_size", label, to_text(size), [&](FakeWebview& v) { v.size = size; });
}
wsh::Result<> FakeBackend::webview_set_cookie(std::string_view label, const wsh::Cookie& cookie) {
  // Only "name=value" is recorded; other cookie fields are visible through
  // webview(label)->cookies.
  return webview_op("webview_set_cookie", label, cookie.name + "=" + cookie.value,
                    [&](FakeWebview& v) { v.cookies.push_back(cookie); });
}

// ---- wsh::Backend: tray and platform.

wsh::Result<> FakeBackend::create_tray(wsh::TraySpec desc) {
  std::lock_guard lock(mutex_);
  if (auto failure = record("create_tray", desc.id)) return wsh::fail(*failure);
  trays_.push_back(std::move(desc));
  return {};
}

bool FakeBackend::tray_shown() {
  std::lock_guard lock(mutex_);
  return tray_shown_;
}

void FakeBackend::set_tray_shown(bool shown) {
  std::lock_guard lock(mutex_);
  tray_shown_ = shown;
}

std::optional<std::filesystem::path> FakeBackend::save_dialog(std::string title, std::string suggested_name,
                                                              std::optional<std::string> parent_window) {
  std::lock_guard lock(mutex_);
  // A dialog with no parent window is recorded with "-" as its label; the same save_answer_ is
  // returned for every call.
  record("save_dialog", parent_window.value_or("-"), title + " | " + suggested_name);
  save_dialogs_.push_back({std::move(title), std::move(suggested_name), std::move(parent_window)});
  return save_answer_;
}

void FakeBackend::open_with_default_handler(const std::string& url) {
  std::unique_lock lock(mutex_);
  // Bounded, so a test that forgets to release cannot hang.
  opener_released_.wait_for(lock, std::chrono::seconds(10), [&] { return !opener_held_; });
  opened_urls_.push_back(url);
  opener_threads_.push_back(std::this_thread::get_id());
  // Recorded last, so wait_for_call on this prefix returns only after the URL has been stored.
  record("open_with_default_handler", "-", url);
}

void FakeBackend::hold_opener() {
  std::lock_guard lock(mutex_);
  opener_held_ = true;
}

void FakeBackend::release_opener() {
  {
    std::lock_guard lock(mutex_);
    // The flag is cleared under the lock and waiters notified after it, so a waiting opener sees
    // the change in its predicate.
    opener_held_ = false;
  }
  opener_released_.notify_all();
}

std::vector<std::thread::id> FakeBackend::opener_threads() const {
  std::lock_guard lock(mutex_);
  return opener_threads_;
}

wsh::Result<std::filesystem::path> FakeBackend::app_data_dir() {
  std::lock_guard lock(mutex_);
  // Fails with the scripted text if any, otherwise with app_data_dir_, which itself may hold an
  // error set by set_app_data_dir.
  if (auto failure = record("app_data_dir", {})) return wsh::fail(*failure);
  return app_data_dir_;
}

void FakeBackend::exit(int code) {
  std::function<void(int)> hook;
  {
    std::lock_guard lock(mutex_);
    record("exit", {}, std::to_string(code));
    exits_.push_back(code);
    // The hook is copied under the lock and run after it, so it can inspect the backend through
    // its locked accessors.
    hook = exit_hook_;
  }
  if (hook) hook(code);
}

void FakeBackend::restart() {
  std::lock_guard lock(mutex_);
  record("restart", {});
}

}  // namespace pelnor::test
