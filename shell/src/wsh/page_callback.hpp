// Native code talking back to a page: runCallback(id, data) of the command
// bridge, and progress channels ("__CHANNEL__:<id>" arguments).
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "wsh/app.hpp"

namespace wsh {

// The script that hands data to the page's callback id.
std::string callback_script(std::uint64_t id, const nlohmann::json& data);

// Evaluates callback_script in webview (on the main thread, not awaited).
Result<> run_callback(const Webview& webview, std::uint64_t id, const nlohmann::json& data);

// The callback id of a channel argument "__CHANNEL__:<id>"; nothing for any
// other value.
std::optional<std::uint64_t> channel_id(const nlohmann::json& argument);

// Sends the messages of one channel: {index: n, message} for n = 0, 1, ...
// then {index: n, end: true}. Usable from any thread.
class ChannelSender {
 public:
  ChannelSender(Webview webview, std::uint64_t id) : webview_(std::move(webview)), id_(id) {}
  Result<> send(const nlohmann::json& message);
  Result<> end();
  std::uint64_t id() const { return id_; }

 private:
  Webview webview_;
  std::uint64_t id_;
  std::atomic<std::uint64_t> next_{0};
};

}  // namespace wsh
