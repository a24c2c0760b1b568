// The deployment's build settings (shell/config/settings.cmake), compiled in.
#pragma once

#include <span>
#include <string_view>

namespace pelnor::settings {

// The service's home page, exactly as configured (https).
extern const std::string_view HOME_URL;
// Its host, lower case.
extern const std::string_view HOME_HOST;
// Sign-in hosts allowed inside the content webview, each with its subdomains.
extern const std::span<const std::string_view> SIGN_IN_HOSTS;
// Host prefix of the analytics counter, up to the dot before its TLD.
extern const std::string_view ANALYTICS_HOST_PREFIX;

}  // namespace pelnor::settings
