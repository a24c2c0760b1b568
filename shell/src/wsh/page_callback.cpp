/*
 * Builds scripts that hand JSON to the page's runCallback and evaluates them in a webview;
 * channel_id parses a channel argument's id. ChannelSender tags each message with an index taken
 * from an atomic counter, so concurrent senders still get distinct indices.
 */
#include "wsh/page_callback.hpp"

#include <charconv>

namespace wsh {

std::string callback_script(std::uint64_t id, const nlohmann::json& data) {
  // ASCII-only JSON is a valid script literal.
  const std::string literal = data.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  // The guard makes the call a no-op on a page without the bridge object.
  return "(function () { var b = window.__WSH_INTERNALS__; if (b) { b.runCallback(" + std::to_string(id) + ", " +
         literal + "); } })();";
}

Result<> run_callback(const Webview& webview, std::uint64_t id, const nlohmann::json& data) {
  return webview.eval(callback_script(id, data));
}

std::optional<std::uint64_t> channel_id(const nlohmann::json& argument) {
  constexpr std::string_view prefix = "__CHANNEL__:";
  if (!argument.is_string()) return std::nullopt;
  const auto& text = argument.get_ref<const std::string&>();
  if (!text.starts_with(prefix)) return std::nullopt;
  const char* first = text.data() + prefix.size();
  const char* last = text.data() + text.size();
  std::uint64_t id = 0;
  auto [end, ec] = std::from_chars(first, last, id);
  // Example: "__CHANNEL__:42" gives 42; "__CHANNEL__:", "__CHANNEL__:42x" or a number past 64 bits
  // give nothing.
  if (ec != std::errc() || end != last || first == last) return std::nullopt;
  return id;
}

Result<> ChannelSender::send(const nlohmann::json& message) {
  const auto index = next_.fetch_add(1);
  return run_callback(webview_, id_, nlohmann::json{{"index", index}, {"message", message}});
}

Result<> ChannelSender::end() {
  // end draws from the same counter, so its index follows every send already numbered.
  const auto index = next_.fetch_add(1);
  return run_callback(webview_, id_, nlohmann::json{{"index", index}, {"end", true}});
}

}  // namespace wsh
