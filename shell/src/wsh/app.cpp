/*
 * Implements the application side of the window shell. Window, Webview and AppHandle are thin
 * handles that forward each call by label to the backend in the shared AppCore, so a handle holds
 * no window state of its own. InvokeCall carries one command call; its answer goes through a
 * shared AnswerSlot whose atomic flag lets only the first resolve or reject through, and a
 * destroyed or overwritten call rejects whatever it left unanswered. dispatch_command builds the
 * CallOrigin, applies the access checks, then hands the call to the application's handler or to
 * the plug-in named in the command.
 */
#include "wsh/app.hpp"

#include <atomic>

#include "wsh/access_check.hpp"

namespace wsh {

// ---- Window and webview handles: each call goes to the backend by label.

Result<> Window::show() const { return core_->backend->window_show(label_); }
Result<> Window::hide() const { return core_->backend->window_hide(label_); }
Result<> Window::unminimize() const { return core_->backend->window_unminimize(label_); }
Result<> Window::set_focus() const { return core_->backend->window_set_focus(label_); }
Result<> Window::close() const { return core_->backend->window_close(label_); }
Result<PhysicalSize> Window::inner_size() const { return core_->backend->window_inner_size(label_); }
Result<double> Window::scale_factor() const { return core_->backend->window_scale_factor(label_); }
Result<> Window::on_window_event(WindowEventHandler handler) const {
  return core_->backend->window_on_event(label_, std::move(handler));
}
Result<Webview> Window::add_child(WebviewSpec desc, PhysicalPosition position, PhysicalSize size) const {
  // Copied first because desc is moved into the backend on the next line.
  std::string label = desc.label;
  auto added = core_->backend->add_child_webview(label_, std::move(desc), position, size);
  if (!added) return std::unexpected(added.error());
  return Webview(core_, std::move(label));
}

std::optional<Window> Webview::window() const {
  auto label = core_->backend->webview_window(label_);
  if (!label) return std::nullopt;
  return Window(core_, std::move(*label));
}
Result<> Webview::navigate(const url::Url& url) const { return core_->backend->webview_navigate(label_, url); }
Result<> Webview::reload() const { return core_->backend->webview_reload(label_); }
Result<> Webview::eval(std::string script) const { return core_->backend->webview_eval(label_, std::move(script)); }
Result<> Webview::show() const { return core_->backend->webview_show(label_); }
Result<> Webview::hide() const { return core_->backend->webview_hide(label_); }
Result<> Webview::set_focus() const { return core_->backend->webview_set_focus(label_); }
Result<> Webview::set_position(PhysicalPosition position) const {
  return core_->backend->webview_set_position(label_, position);
}
Result<> Webview::set_size(PhysicalSize size) const { return core_->backend->webview_set_size(label_, size); }
Result<> Webview::set_cookie(const Cookie& cookie) const { return core_->backend->webview_set_cookie(label_, cookie); }

std::optional<Window> AppHandle::get_window(std::string_view label) const {
  // A handle is made only for a label the backend knows now; it keeps just the label, so its later
  // calls go to the backend by that label.
  if (!core_->backend->window_exists(label)) return std::nullopt;
  return Window(core_, std::string(label));
}

std::optional<Webview> AppHandle::get_webview(std::string_view label) const {
  if (!core_->backend->webview_exists(label)) return std::nullopt;
  return Webview(core_, std::string(label));
}

Result<Window> AppHandle::create_window(const WindowSpec& desc) const {
  auto made = core_->backend->create_window(desc);
  if (!made) return std::unexpected(made.error());
  return Window(core_, desc.label);
}

// ---- Command calls.

struct AnswerSlot {
  std::atomic<bool> answered{false};
  InvokeCall::Answer answer;
  void send(bool ok, nlohmann::json value) {
    // exchange returns the old flag, so only the first send, from whichever thread, gets through;
    // later ones return at once.
    if (answered.exchange(true)) return;
    // An empty Answer still counts as answered.
    if (answer) answer(ok, std::move(value));
  }
};

InvokeCall::InvokeCall(AppHandle app, std::string command, nlohmann::json args, Webview webview,
                       std::string page_url, bool from_app_page, Answer answer)
    : app_(std::move(app)),
      command_(std::move(command)),
      args_(std::move(args)),
      webview_(std::move(webview)),
      page_url_(std::move(page_url)),
      from_app_page_(from_app_page),
      slot_(std::make_shared<AnswerSlot>()) {
  slot_->answer = std::move(answer);
}

// A moved-from call keeps a null slot_, so its destructor, resolve and reject do nothing and
// answered() reports false.
InvokeCall::InvokeCall(InvokeCall&&) noexcept = default;
InvokeCall& InvokeCall::operator=(InvokeCall&& other) noexcept {
  if (this != &other) {
    // The call being overwritten first rejects its own pending answer, which would otherwise be
    // dropped along with its slot.
    if (slot_) slot_->send(false, "command " + command_ + " was not answered");
    app_ = std::move(other.app_);
    command_ = std::move(other.command_);
    args_ = std::move(other.args_);
    webview_ = std::move(other.webview_);
    page_url_ = std::move(other.page_url_);
    from_app_page_ = other.from_app_page_;
    grants_ = std::move(other.grants_);
    slot_ = std::move(other.slot_);
  }
  return *this;
}

InvokeCall::~InvokeCall() {
  if (slot_) slot_->send(false, "command " + command_ + " was not answered");
}

void InvokeCall::resolve(nlohmann::json value) {
  if (slot_) slot_->send(true, std::move(value));
}
void InvokeCall::reject(nlohmann::json value) {
  if (slot_) slot_->send(false, std::move(value));
}
bool InvokeCall::answered() const { return slot_ && slot_->answered.load(); }

namespace {
const nlohmann::json* find_arg(const nlohmann::json& args, std::string_view key) {
  // Non-object args make every key count as missing.
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

std::unexpected<std::string> missing_key(const std::string& command, std::string_view key) {
  const std::string k(key);
  // E.g. command x without key path: "invalid args `path` for command `x`: command x missing
  // required key path".
  return fail("invalid args `" + k + "` for command `" + command + "`: command " + command +
              " missing required key " + k);
}

std::unexpected<std::string> wrong_type(const std::string& command, std::string_view key, std::string_view type) {
  return fail("invalid args `" + std::string(key) + "` for command `" + command + "`: invalid type: expected " +
              std::string(type));
}
}  // namespace

Result<std::string> InvokeCall::arg_string(std::string_view key) const {
  const auto* v = find_arg(args_, key);
  if (!v) return missing_key(command_, key);
  if (!v->is_string())
    return wrong_type(command_, key, "a string");
  return v->get<std::string>();
}

Result<bool> InvokeCall::arg_bool(std::string_view key) const {
  const auto* v = find_arg(args_, key);
  if (!v) return missing_key(command_, key);
  if (!v->is_boolean())
    return wrong_type(command_, key, "a boolean");
  return v->get<bool>();
}

// ---- Dispatch.

void dispatch_command(const std::vector<Plugin>& plugins, const CommandHandler& handler, InvokeCall call) {
  const std::string& cmd = call.command();
  const auto& table = call.app().context().access;
  const bool plugin = is_plugin_command(cmd);
  CallOrigin origin{call.from_app_page(), call.page_url(), {}, call.webview().label()};
  // The window label is looked up only when a grant check may use it.
  if (plugin || table.checks_app_commands) {
    if (auto window = call.webview().window()) origin.window = window->label();
  }

  if (!plugin) {
    // The page check comes first; the access table is consulted only when checks_app_commands is
    // set.
    if (!may_call_app_command(origin) || (table.checks_app_commands && !granted(table, cmd, origin))) {
      call.reject(refusal_text(cmd));
      return;
    }
    // A missing handler, or one that declines, gives "not found" unless the call was already
    // answered.
    if (!handler || !handler(call)) {
      if (!call.answered()) call.reject("command " + cmd + " not found");
    }
    return;
  }

  auto grants = granted(table, cmd, origin);
  if (!grants) {
    call.reject(refusal_text(cmd));
    return;
  }
  // Stored before the plug-in runs so it can read them through grants().
  call.grants_ = std::move(*grants);
  constexpr std::string_view prefix = "plugin:";
  // E.g. "plugin:fs|read": '|' is at 9, id is "fs", name is "read"; with no '|', bar is npos, the
  // rest is the id and name is empty.
  const auto bar = cmd.find('|', prefix.size());
  const std::string id = cmd.substr(prefix.size(), bar - prefix.size());
  const std::string name = bar == std::string::npos ? std::string() : cmd.substr(bar + 1);
  for (const auto& p : plugins) {
    // The first plug-in with this id and an invoke takes the call; one without invoke is passed
    // over.
    if (p.id == id && p.invoke) {
      p.invoke(name, call);
      // A plug-in that answers later must move the call out; the emptied call has no slot, so this
      // reject then does nothing.
      if (!call.answered()) call.reject("plugin " + id + " did not answer " + name);
      return;
    }
  }
  // Reached also when the id matched only plug-ins without invoke.
  call.reject("plugin " + id + " not found");
}

// ---- Builder.

Builder& Builder::plugin(Plugin p) {
  plugins_.push_back(std::move(p));
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  // A later call replaces the hook, as invoke_handler does for the handler.
  setup_ = std::move(hook);
  return *this;
}
Builder& Builder::invoke_handler(CommandHandler handler) {
  invoke_ = std::move(handler);
  return *this;
}

}  // namespace wsh
