// The application as the window shell gives it to the program: the builder
// (plug-ins, managed state, setup hook, command handler), the application
// handle with its window and webview handles, command calls and run events.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "wsh/backend.hpp"
#include "wsh/context.hpp"
#include "wsh/runtime.hpp"

namespace wsh {

class AppHandle;
struct Plugin;

// Type-keyed records that live as long as the application.
class ManagedState {
 public:
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    map_.try_emplace(std::type_index(typeid(T)), std::move(value));
  }
  // The record of type T; T must have been registered.
  template <class T>
  T& get() const {
    std::lock_guard lock(mutex_);
    return *std::any_cast<std::shared_ptr<T>>(map_.at(std::type_index(typeid(T))));
  }
  template <class T>
  bool has() const {
    std::lock_guard lock(mutex_);
    return map_.contains(std::type_index(typeid(T)));
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::any> map_;
};

// Everything an application handle reaches; shared by every clone.
struct AppCore {
  std::shared_ptr<Backend> backend;
  std::shared_ptr<Runtime> runtime;
  std::shared_ptr<const Context> context;
  ManagedState state;
};

class Window {
 public:
  Window(std::shared_ptr<AppCore> core, std::string label) : core_(std::move(core)), label_(std::move(label)) {}
  const std::string& label() const { return label_; }
  Result<> show() const;
  Result<> hide() const;
  Result<> unminimize() const;
  Result<> set_focus() const;
  Result<> close() const;
  Result<PhysicalSize> inner_size() const;
  Result<double> scale_factor() const;
  Result<> on_window_event(WindowEventHandler handler) const;
  Result<class Webview> add_child(WebviewSpec desc, PhysicalPosition position, PhysicalSize size) const;

 private:
  std::shared_ptr<AppCore> core_;
  std::string label_;
};

class Webview {
 public:
  Webview(std::shared_ptr<AppCore> core, std::string label) : core_(std::move(core)), label_(std::move(label)) {}
  const std::string& label() const { return label_; }
  std::optional<Window> window() const;
  Result<> navigate(const url::Url& url) const;
  Result<> reload() const;
  Result<> eval(std::string script) const;
  Result<> show() const;
  Result<> hide() const;
  Result<> set_focus() const;
  Result<> set_position(PhysicalPosition position) const;
  Result<> set_size(PhysicalSize size) const;
  Result<> set_cookie(const Cookie& cookie) const;

 private:
  std::shared_ptr<AppCore> core_;
  std::string label_;
};

// The application handle: cheap to copy, usable from any thread.
class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}
  std::optional<Window> get_window(std::string_view label) const;
  std::optional<Webview> get_webview(std::string_view label) const;
  // Builds a window from desc (and its own webview when desc.url is set).
  Result<Window> create_window(const WindowSpec& desc) const;
  template <class T>
  T& state() const { return core_->state.get<T>(); }
  template <class T>
  void manage(std::shared_ptr<T> value) const { core_->state.manage(std::move(value)); }
  const Context& context() const { return *core_->context; }
  const PackageInfo& package_info() const { return core_->context->package_info; }
  Runtime& runtime() const { return *core_->runtime; }
  Backend& backend() const { return *core_->backend; }
  Result<std::filesystem::path> app_data_dir() const { return core_->backend->app_data_dir(); }
  bool tray_shown() const { return core_->backend->tray_shown(); }
  void exit(int code) const { core_->backend->exit(code); }
  void restart() const { core_->backend->restart(); }
  const std::shared_ptr<AppCore>& core() const { return core_; }

 private:
  std::shared_ptr<AppCore> core_;
};

// One call of a command through the command bridge, answered exactly once
// from any thread. Dropping an unanswered call rejects it.
class InvokeCall {
 public:
  using Answer = std::function<void(bool ok, nlohmann::json value)>;
  InvokeCall(AppHandle app, std::string command, nlohmann::json args, Webview webview, std::string page_url,
             bool from_app_page, Answer answer);
  InvokeCall(InvokeCall&&) noexcept;
  InvokeCall& operator=(InvokeCall&&) noexcept;
  InvokeCall(const InvokeCall&) = delete;
  InvokeCall& operator=(const InvokeCall&) = delete;
  ~InvokeCall();

  const std::string& command() const { return command_; }
  const nlohmann::json& args() const { return args_; }
  const Webview& webview() const { return webview_; }
  const AppHandle& app() const { return app_; }
  // The calling page's URL and whether it is one of the application's own
  // pages (served by the embedded-asset scheme), as the window shell knows it.
  const std::string& page_url() const { return page_url_; }
  bool from_app_page() const { return from_app_page_; }
  // For a plug-in command: the grants of the access table it runs under,
  // in their stored order.
  const std::vector<CommandGrant>& grants() const { return grants_; }

  // Argument decoding by key; the error names the command and the key.
  Result<std::string> arg_string(std::string_view key) const;
  Result<bool> arg_bool(std::string_view key) const;

  void resolve(nlohmann::json value);
  void reject(nlohmann::json value);
  bool answered() const;

 private:
  AppHandle app_;
  std::string command_;
  nlohmann::json args_;
  Webview webview_;
  std::string page_url_;
  bool from_app_page_ = false;
  std::vector<CommandGrant> grants_;
  std::shared_ptr<struct AnswerSlot> slot_;

  friend void dispatch_command(const std::vector<Plugin>&, const std::function<bool(InvokeCall&)>&,
                               InvokeCall);
};

// Returns true when it took the call (it then answers it).
using CommandHandler = std::function<bool(InvokeCall&)>;

enum class RunEventKind { Ready, ExitRequested, Exit, Reopen };

struct RunEvent {
  RunEventKind kind;
  std::optional<int> exit_code;  // ExitRequested
  bool has_visible_windows = false;  // Reopen
};

using RunEventHandler = std::function<void(const AppHandle&, const RunEvent&)>;
using SetupHook = std::function<Result<>(const AppHandle&)>;

// A shell plug-in: set up in registration order when the application is
// built; answers its own commands "plugin:<id>|<command>".
struct Plugin {
  std::string id;
  std::function<Result<>(const AppHandle&)> setup;
  // Takes a call of "plugin:<id>|<name>"; name is the part after '|'.
  std::function<void(const std::string& name, InvokeCall& call)> invoke;
  std::function<void(const AppHandle&, const RunEvent&)> on_run_event;
};

class App {
 public:
  App(AppHandle handle, std::function<int(RunEventHandler)> run) : handle_(std::move(handle)), run_(std::move(run)) {}
  const AppHandle& handle() const { return handle_; }
  // Runs the event loop; returns the exit code once it has ended.
  int run(RunEventHandler handler) { return run_(std::move(handler)); }

 private:
  AppHandle handle_;
  std::function<int(RunEventHandler)> run_;
};

class Builder {
 public:
  Builder& plugin(Plugin p);
  template <class T>
  Builder& manage() {
    state_.push_back([](ManagedState& s) { s.manage(std::make_shared<T>()); });
    return *this;
  }
  Builder& setup(SetupHook hook);
  Builder& invoke_handler(CommandHandler handler);
  // Builds the application on the real backend.
  Result<App> build(Context context);

  // The parts, for backends and tests.
  std::vector<Plugin>& plugins() { return plugins_; }
  const SetupHook& setup_hook() const { return setup_; }
  const CommandHandler& command_handler() const { return invoke_; }
  void register_state(ManagedState& s) const {
    for (auto& f : state_) f(s);
  }

 private:
  std::vector<Plugin> plugins_;
  std::vector<std::function<void(ManagedState&)>> state_;
  SetupHook setup_;
  CommandHandler invoke_;
};

// Serves one command call once the access check lets it through: an
// application command goes to handler, a plug-in command to its plug-in with
// its grants. Used by every backend.
void dispatch_command(const std::vector<Plugin>& plugins, const CommandHandler& handler, InvokeCall call);

}  // namespace wsh
