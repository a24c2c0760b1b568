// The self-updater's settings, as the configuration gives them under
// plugins.updater: {"endpoints": ["https://…/latest.json"], "pubkey": "…"}.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "wsh/types.hpp"
#include "wsh/url/url.hpp"

namespace wsh::plugins {

struct UpdaterSettings {
  url::Url endpoint;   // the release manifest, https
  std::string pubkey;  // base64 of the minisign public-key file
};

// Exactly one https endpoint and a non-empty key; no other members.
Result<UpdaterSettings> parse_updater_settings(const nlohmann::json& value);

}  // namespace wsh::plugins
