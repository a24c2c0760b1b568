// How the application identifies itself to the service: the installation
// id, the identity cookies and the desktop context script of "content".
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "wsh/app.hpp"

namespace pelnor {

inline constexpr std::string_view CONTENT_USER_AGENT = "PelnorDesktop/1.0";

// The id kept in "installation-id" of the application data directory; made
// and written there when the file is missing, unreadable or blank.
wsh::Result<std::string> get_installation_id(const wsh::AppHandle& app);

// Sets the five identity cookies on content, in order; stops at the first
// failure, leaving the earlier ones set.
wsh::Result<> set_desktop_cookies(const wsh::Webview& content, const wsh::AppHandle& app);

// The complete desktop context script for "content".
wsh::Result<std::string> desktop_context_script(const wsh::AppHandle& app);

// The DeviceContext record as compact JSON.
wsh::Result<std::string> device_context_json(const wsh::AppHandle& app, std::string_view installation_id);

namespace testing {
using SystemClock = std::function<std::chrono::system_clock::time_point()>;
// Replaces the clock that new installation ids are made from; an empty
// function restores the system clock. For tests only.
void replace_identity_clock(SystemClock clock);
}  // namespace testing

}  // namespace pelnor
