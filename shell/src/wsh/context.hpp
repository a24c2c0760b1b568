// What the window shell is built from: configuration, package identity,
// icon, command authority, embedded assets and the plug-ins' page scripts.
// The application context layer fills this record at start.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "wsh/access.hpp"
#include "wsh/types.hpp"

namespace wsh {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre, build;
  std::string to_string() const;
  // "1.0.3", "1.2.3-rc.1+b5"; fails on anything else.
  static Result<SemVer> parse(std::string_view text);
  // Precedence: a pre-release below its release, pre-release identifiers
  // numeric ones by value and below alphanumeric ones, build metadata
  // ignored (so two builds of one version are equivalent, not equal).
  friend std::weak_ordering operator<=>(const SemVer&, const SemVer&);
  friend bool operator==(const SemVer&, const SemVer&) = default;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string module_name;
};

// Raw RGBA pixels, 4 bytes a pixel.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> rgba;
};

struct CspHash {
  enum class Kind { Script, Style };
  Kind kind = Kind::Script;
  std::string_view source;  // "'sha256-…'"
};

// One embedded file: its key (URL path) and its Brotli-compressed bytes.
struct AssetEntry {
  std::string_view key;
  std::span<const std::uint8_t> brotli;
};

// Constant data made at build time. find() is a perfect-hash probe.
struct AssetTable {
  std::span<const AssetEntry> entries;
  const AssetEntry* (*find)(std::string_view key) = nullptr;
  std::span<const CspHash> global_script_hashes;
  // Decompressed bytes of key, decoded afresh; nothing when the key is
  // missing or its value does not decompress.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;
};

struct SecurityConfig {
  std::optional<std::string> csp;  // none in this application
  bool freeze_prototype = false;
};

struct Config {
  std::string product_name;
  std::string version;
  std::string identifier;  // names the per-user data directory
  std::string frontend_dist;
  std::optional<url::Url> dev_url;
  std::vector<WindowSpec> windows;
  SecurityConfig security;
  bool private_window_api = false;
  bool page_api_globals = false;
  bool linux_app_id = false;
  std::vector<std::string> bundle_icons;
  nlohmann::json plugins = nlohmann::json::object();
};

struct Context {
  Config config;
  PackageInfo package_info;
  std::optional<Image> default_window_icon;
  CommandAccessTable access;
  PermissionCatalogue permissions;  // what access was worked out from
  AssetTable assets;
  std::vector<std::string_view> plugin_init_scripts;
};

}  // namespace wsh
