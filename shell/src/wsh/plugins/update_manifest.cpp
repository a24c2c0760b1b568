/*
 * Turns a release manifest body into the release this platform should install, or nothing. The
 * body goes through the bounded JSON parser, then the version is compared with the running one
 * before anything else is checked. The platform's entry must carry a text url and signature, and
 * the url must be https with a host and no credentials. Notes and pub_date are optional texts, and
 * the whole parsed manifest travels along in the Release.
 */
#include "wsh/plugins/update_manifest.hpp"

#include "wsh/bounded_json.hpp"

namespace wsh::plugins {

namespace {

// Absent and null count the same. Required and missing is an error, and optional and missing gives
// "". A present non-string such as "notes": 3 is always an error.
Result<std::string> text_member(const nlohmann::json& object, const char* key, bool required) {
  if (!object.contains(key) || object[key].is_null()) {
    if (required) return fail(std::string("the update manifest has no ") + key);
    return std::string();
  }
  if (!object[key].is_string()) return fail(std::string("the update manifest's ") + key + " is not a text");
  return object[key].get<std::string>();
}

}  // namespace

// Chosen at compile time from the target architecture; any architecture not listed gets
// "linux-unknown".
std::string_view platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#elif defined(__arm__)
  return "linux-armv7";
#else
  return "linux-unknown";
#endif
}

std::string package_file_name(std::string_view app, const SemVer& version, std::string_view platform) {
  return std::string(app) + "-" + version.to_string() + "-" + std::string(platform) + ".tar.gz";
}

Result<std::optional<Release>> parse_manifest(std::string_view body, std::string_view platform,
                                              const SemVer& running) {
  auto parsed = parse_bounded_json(body);
  if (!parsed) return fail("the update manifest " + parsed.error());
  auto manifest = std::move(*parsed);
  if (manifest.is_discarded() || !manifest.is_object()) return fail("the update manifest is not a JSON object");
  auto version_text = text_member(manifest, "version", true);
  if (!version_text) return fail(version_text.error());
  auto version = SemVer::parse(*version_text);
  if (!version) return fail("the update manifest's version \"" + *version_text + "\" is not a semantic version");
  // Returns before platforms is looked at, so a manifest whose version is not newer is accepted
  // even with no platforms object. For example, running 1.0.4 with manifest 1.0.4 gives nothing.
  if (*version <= running) return std::optional<Release>();

  if (!manifest.contains("platforms") || !manifest["platforms"].is_object())
    return fail("the update manifest has no platforms object");
  const auto& platforms = manifest["platforms"];
  const std::string key(platform);
  // A missing entry for this platform means no update rather than an error, but an entry that is
  // present and malformed is an error.
  if (!platforms.contains(key)) return std::optional<Release>();
  const auto& entry = platforms[key];
  if (!entry.is_object()) return fail("the update manifest's entry for " + key + " is not an object");
  auto url_text = text_member(entry, "url", true);
  if (!url_text) return fail(url_text.error());
  auto signature = text_member(entry, "signature", true);
  if (!signature) return fail(signature.error());
  auto package = url::parse(*url_text);
  // An unparsable url, any scheme but https, or an empty host all give the same error.
  if (!package || package->scheme() != "https" || !package->has_host() || package->host().empty())
    return fail("the update manifest's package address for " + key + " is not an https URL");
  if (!package->username().empty() || !package->password().empty())
    return fail("the update manifest's package address must not carry credentials");
  // Optional members are checked only once the platform entry has passed, so a bad notes value in
  // an older manifest is never reported.
  auto notes = text_member(manifest, "notes", false);
  if (!notes) return fail(notes.error());
  auto date = text_member(manifest, "pub_date", false);
  if (!date) return fail(date.error());
  return std::optional<Release>(Release{
      .version = std::move(*version),
      .notes = std::move(*notes),
      .date = std::move(*date),
      .package = std::move(*package),
      .signature = std::move(*signature),
      .raw = std::move(manifest),
  });
}

}  // namespace wsh::plugins
