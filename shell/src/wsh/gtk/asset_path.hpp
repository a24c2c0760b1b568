// How a request of the embedded-asset scheme finds its file, and the content
// type it is served with. Pure functions: no GTK.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wsh/context.hpp"

namespace wsh::gtk {

inline constexpr std::string_view kAppScheme = "pelnor-app";
inline constexpr std::string_view kAppOrigin = "pelnor-app://localhost";

// Percent-decodes text ("%41" -> "A"; a '%' not followed by two hex digits
// stays); byte sequences that are not valid UTF-8 become U+FFFD.
std::string percent_decode_lossy(std::string_view text);

// The asset keys a request path tries, in order: "/"+p, "/"+p+".html",
// "/"+p+"/index.html", "/index.html" (p: the path less one trailing "/",
// decoded, "index.html" when empty, else less one leading "/").
std::vector<std::string> asset_candidates(std::string_view request_path);

struct ResolvedAsset {
  std::string key;
  std::vector<std::uint8_t> bytes;
};

// The first candidate whose entry exists and decompresses; nothing only when
// even "/index.html" is missing.
std::optional<ResolvedAsset> resolve_asset(const AssetTable& assets, std::string_view request_path);

// Content type of a served file: from its leading bytes when they are an
// image or font signature, else from the extension of path, else HTML when
// the text starts like an HTML document, else application/octet-stream.
std::string content_type_for(std::span<const std::uint8_t> bytes, std::string_view path);

// The URL at which an app page opens: "index.html" at "/", P at "/P".
std::string app_page_url(std::string_view page);

}  // namespace wsh::gtk
