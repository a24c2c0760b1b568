// Process control: "restart" relaunches the application, "exit" ends it with
// the given code. Pages are granted restart only; the access table refuses
// exit before it gets here.
#include <climits>
#include <cstdint>

#include "wsh/plugins/command_replies.hpp"
#include "wsh/plugins/plugins.hpp"

namespace wsh::plugins {

namespace {

// The "code" argument: an integer of int's range; absent means 0.
Result<int> exit_code_arg(const nlohmann::json& args) {
  if (!args.is_object() || !args.contains("code") || args["code"].is_null()) return 0;
  const auto& code = args["code"];
  if (code.is_number_integer()) {
    const auto value = code.get<std::int64_t>();
    if (value >= INT_MIN && value <= INT_MAX) return static_cast<int>(value);
  } else if (code.is_number_unsigned()) {
    const auto value = code.get<std::uint64_t>();
    if (value <= static_cast<std::uint64_t>(INT_MAX)) return static_cast<int>(value);
  }
  return fail("plugin:process|exit: argument code must be an integer exit code");
}

}  // namespace

Plugin process() {
  return Plugin{
      .id = "process",
      .setup = [](const AppHandle&) -> Result<> { return {}; },
      .invoke =
          [](const std::string& name, InvokeCall& call) {
            if (name == "restart") {
              call.resolve(nullptr);
              call.app().restart();
            } else if (name == "exit") {
              auto code = exit_code_arg(call.args());
              if (!code) {
                call.reject(code.error());
                return;
              }
              call.resolve(nullptr);
              call.app().exit(*code);
            } else {
              call.reject(detail::unknown_text("process", name));
            }
          },
      .on_run_event = {},
  };
}

}  // namespace wsh::plugins
