/*
 * Validates the updater's JSON settings and builds an UpdaterSettings, failing with a display text
 * at the first rule broken. The object may hold only endpoints and pubkey. endpoints must be a
 * one-element array whose string parses as an https URL with a non-empty host and no username or
 * password. pubkey must be a string that is not all whitespace. The parsed URL is moved into the
 * result along with a copy of the key.
 */
#include "wsh/plugins/updater_settings.hpp"

#include <algorithm>
#include <cctype>

namespace wsh::plugins {

namespace {

// True for an empty string too, since all_of over no characters holds. Each char converts to
// unsigned char before isspace, so negative chars never reach it.
bool blank(const std::string& s) {
  return std::ranges::all_of(s, [](unsigned char c) { return std::isspace(c) != 0; });
}

}  // namespace

Result<UpdaterSettings> parse_updater_settings(const nlohmann::json& value) {
  if (!value.is_object()) return fail("updater settings: expected an object with endpoints and pubkey");
  // Unknown members are rejected before anything else is checked, so a typo such as "endpoint"
  // fails here rather than as a missing endpoints list.
  for (const auto& [key, member] : value.items()) {
    if (key != "endpoints" && key != "pubkey") return fail("updater settings: unknown member \"" + key + "\"");
  }
  if (!value.contains("endpoints") || !value["endpoints"].is_array())
    return fail("updater settings: endpoints must be a list of one https URL");
  const auto& endpoints = value["endpoints"];
  // Two URLs fail here as well as none: only one endpoint is ever taken.
  if (endpoints.size() != 1)
    return fail("updater settings: expected exactly one endpoint, got " + std::to_string(endpoints.size()));
  if (!endpoints[0].is_string()) return fail("updater settings: the endpoint must be a URL text");

  const auto& text = endpoints[0].get_ref<const std::string&>();
  auto parsed = url::parse(text);
  if (!parsed) return fail("updater settings: invalid endpoint URL \"" + text + "\": " +
                           std::string(url::message(parsed.error())));
  if (parsed->scheme() != "https") return fail("updater settings: the endpoint must be https: " + text);
  if (!parsed->has_host() || parsed->host().empty())
    return fail("updater settings: the endpoint has no host: " + text);
  if (!parsed->username().empty() || !parsed->password().empty())
    return fail("updater settings: the endpoint must not carry credentials");

  if (!value.contains("pubkey") || !value["pubkey"].is_string())
    return fail("updater settings: pubkey must be a text");
  const auto& pubkey = value["pubkey"].get_ref<const std::string&>();
  if (blank(pubkey)) return fail("updater settings: pubkey is empty");

  return UpdaterSettings{std::move(*parsed), pubkey};
}

}  // namespace wsh::plugins
