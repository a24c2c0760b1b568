// Native side of the command bridge: a page's {cmd, args} becomes an
// InvokeCall, answered once, on the main thread, through the message reply.
#include <thread>

#include <nlohmann/json.hpp>

#include "wsh/gtk/asset_path.hpp"
#include "wsh/gtk/guard.hpp"
#include "wsh/gtk/gtk_backend.hpp"

namespace wsh::gtk {

namespace {

// The page's promise, kept until the call is answered. Its GObjects belong
// to the main thread: released there, or left alone after the loop ended.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))),
        main_(std::this_thread::get_id()) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    if (std::this_thread::get_id() != main_) return;
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }

  void send(bool ok, const nlohmann::json& value) {
    const nlohmann::json envelope{{"ok", ok}, {"value", value}};
    const std::string text = envelope.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    JSCValue* js = jsc_value_new_from_json(context_, text.c_str());
    if (!js) {
      webkit_script_message_reply_return_error_message(reply_, "the answer could not be handed to the page");
      return;
    }
    webkit_script_message_reply_return_value(reply_, js);
    g_object_unref(js);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::thread::id main_;
};

bool is_app_uri(const std::string& uri) {
  if (uri.empty()) return false;
  auto parsed = url::parse(uri);
  return parsed && parsed->scheme() == kAppScheme;
}

}  // namespace

gboolean GtkBackend::on_script_message(WebKitUserContentManager* manager, JSCValue* value,
                                       WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<GtkBackend*>(data);
  bool handed_over = false;
  guarded("command bridge", [&] {
    auto* rec = self->webview_of_manager(manager);
    auto core = self->core_.lock();
    if (!rec || !rec->bridge || !core) return;

    nlohmann::json message;
    if (gchar* text = jsc_value_to_json(value, 0)) {
      message = nlohmann::json::parse(text, nullptr, false);
      g_free(text);
    }
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    handed_over = true;
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
      pending->send(false, "invalid command message");
      return;
    }
    nlohmann::json args = message.value("args", nlohmann::json::object());
    if (args.is_null()) args = nlohmann::json::object();

    const char* current = webkit_web_view_get_uri(rec->view);
    // Whether an app page calls is the window shell's knowledge of the page
    // in the main frame, never anything the message says.
    const bool from_app_page = is_app_uri(rec->committed_uri);

    std::weak_ptr<ThreadGate> gate = self->gate_;
    InvokeCall::Answer answer = [pending, gate](bool ok, nlohmann::json result) mutable {
      // Leave nothing of the reply behind on this (maybe worker) thread.
      auto mine = std::move(pending);
      if (!mine) return;
      if (auto g = gate.lock()) {
        g->post([mine = std::move(mine), ok, result = std::move(result)] { mine->send(ok, result); });
      }
    };
    InvokeCall call(AppHandle(core), message["cmd"].get<std::string>(), std::move(args), Webview(core, rec->label),
                    current ? current : "", from_app_page, std::move(answer));
    dispatch_command(self->plugins_, self->commands_, std::move(call));
  });
  if (!handed_over) webkit_script_message_reply_return_error_message(reply, "the command bridge is not available");
  return TRUE;
}

}  // namespace wsh::gtk
