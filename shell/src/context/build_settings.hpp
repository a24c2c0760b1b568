// Values a deployer sets at build time (shell/config/settings.cmake).
#pragma once

#include <string_view>

namespace pelnor::ctx::build {

extern const std::string_view update_endpoint;
extern const std::string_view update_pubkey;
extern const std::string_view version;
extern const std::string_view dev_url;

}  // namespace pelnor::ctx::build
