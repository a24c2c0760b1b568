// The release manifest ("latest.json") and what makes one of its releases
// an update for this platform:
//   {"version": "1.0.4", "notes": "...", "pub_date": "2026-12-01T10:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://.../pelnor-1.0.4-linux-x86_64.tar.gz",
//                                   "signature": "<base64 of the minisign signature file>"}}}
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "wsh/context.hpp"
#include "wsh/types.hpp"
#include "wsh/url/url.hpp"

namespace wsh::plugins {

struct Release {
  SemVer version;
  std::string notes;
  std::string date;
  url::Url package;
  std::string signature;  // base64 of the signature file
  nlohmann::json raw;     // the whole manifest
};

// This build's platform key: "linux-x86_64", "linux-aarch64", ...
std::string_view platform_key();

// The package's file name, which its signature's trusted comment must name:
// "pelnor-1.0.4-linux-x86_64.tar.gz" for the application "pelnor".
std::string package_file_name(std::string_view app, const SemVer& version, std::string_view platform);

// The release of body for platform when it is newer than running; nothing
// when the manifest holds no newer release for it. A manifest nested deeper
// than kMaxJsonDepth is refused before any value of it is built.
Result<std::optional<Release>> parse_manifest(std::string_view body, std::string_view platform, const SemVer& running);

}  // namespace wsh::plugins
