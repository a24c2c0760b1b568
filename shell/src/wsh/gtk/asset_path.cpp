/*
 * Maps request paths of the embedded-asset scheme to asset keys and back, and picks a content type
 * for the bytes found. A request path is percent-decoded, made into valid UTF-8, and tried by
 * resolve_asset as four keys in order. content_type_for prefers magic bytes, then the extension,
 * and sniffs for HTML last. app_page_url builds the URL that loads a page.
 */
#include "wsh/gtk/asset_path.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace wsh::gtk {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Appends bytes as UTF-8, each maximal ill-formed subsequence replaced by
// one U+FFFD (the Unicode recommendation, as lossy decoders do it).
void append_utf8_lossy(std::string& out, std::string_view bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  while (i < n) {
    const unsigned char b = byte(i);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    int more = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    // Lead-byte ranges follow UTF-8's well-formed sequences: 0xC0, 0xC1 and 0xF5 upward never
    // start a character, and the narrowed second-byte ranges after 0xE0, 0xED, 0xF0 and 0xF4 keep
    // out overlong forms, surrogates and values past U+10FFFF.
    if (b >= 0xC2 && b <= 0xDF) {
      more = 1;
    } else if (b == 0xE0) {
      more = 2, lo = 0xA0;
    } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
      more = 2;
    } else if (b == 0xED) {
      more = 2, hi = 0x9F;
    } else if (b == 0xF0) {
      more = 3, lo = 0x90;
    } else if (b >= 0xF1 && b <= 0xF3) {
      more = 3;
    } else if (b == 0xF4) {
      more = 3, hi = 0x8F;
    } else {
      // A stray continuation byte or an impossible lead byte takes one replacement each.
      out.append(kReplacement);
      ++i;
      continue;
    }
    std::size_t k = i + 1;
    bool ok = true;
    for (int m = 0; m < more; ++m, ++k) {
      const unsigned char first_lo = m == 0 ? lo : 0x80, first_hi = m == 0 ? hi : 0xBF;
      if (k >= n || byte(k) < first_lo || byte(k) > first_hi) {
        ok = false;
        break;
      }
    }
    if (ok) {
      out.append(bytes.substr(i, k - i));
    } else {
      out.append(kReplacement);
    }
    // On failure k stops at the offending byte, which is then examined afresh: "\xE2\x82A" gives
    // one replacement followed by "A".
    i = k;
  }
}

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view magic) {
  return bytes.size() >= magic.size() &&
         std::equal(magic.begin(), magic.end(), bytes.begin(),
                    [](char m, std::uint8_t b) { return static_cast<std::uint8_t>(m) == b; });
}

// "x.tar.GZ" gives "gz"; a dot only in a directory name, as in "v1.2/readme", gives no extension.
std::string lower_extension(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext(name.substr(dot + 1));
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

std::string_view type_by_extension(std::string_view ext) {
  struct Entry {
    std::string_view ext, type;
  };
  static constexpr std::array<Entry, 19> kTypes{{
      {"html", "text/html"},
      {"htm", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"cjs", "text/javascript"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"css", "text/css"},
      {"png", "image/png"},
      {"gif", "image/gif"},
      {"ico", "image/x-icon"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"webp", "image/webp"},
      {"svg", "image/svg+xml"},
      {"woff2", "font/woff2"},
      {"woff", "font/woff"},
      {"ttf", "font/ttf"},
      {"txt", "text/plain"},
  }};
  for (const auto& e : kTypes)
    if (e.ext == ext) return e.type;
  return {};
}

bool looks_like_html(std::span<const std::uint8_t> bytes) {
  std::size_t i = 0;
  if (starts_with(bytes, "\xEF\xBB\xBF")) i = 3;
  while (i < bytes.size() && std::isspace(bytes[i])) ++i;
  std::string head;
  // 14 is the length of "<!doctype html", the longer of the two prefixes checked.
  for (std::size_t k = i; k < bytes.size() && head.size() < 14; ++k)
    head.push_back(static_cast<char>(std::tolower(bytes[k])));
  return head.starts_with("<!doctype html") || head.starts_with("<html");
}

}  // namespace

std::string percent_decode_lossy(std::string_view text) {
  std::string raw;
  raw.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // "%zz", and a '%' with fewer than two characters after it, are copied as they stand.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int h = hex_value(text[i + 1]), l = hex_value(text[i + 2]);
      if (h >= 0 && l >= 0) {
        raw.push_back(static_cast<char>(h * 16 + l));
        i += 2;
        continue;
      }
    }
    raw.push_back(text[i]);
  }
  std::string out;
  out.reserve(raw.size());
  // Decoding can yield any bytes, such as "%FF", so the result is made valid UTF-8 here; "%2F"
  // becomes a '/' inside the key.
  append_utf8_lossy(out, raw);
  return out;
}

std::vector<std::string> asset_candidates(std::string_view request_path) {
  std::string_view path = request_path;
  // Only one trailing slash is dropped: "/docs/" gives "/docs", "/docs.html", "/docs/index.html"
  // and finally "/index.html", so any path not found falls back to the index page.
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string p = percent_decode_lossy(path);
  // An empty path, as for "/", gives keys "/index.html", "/index.html.html",
  // "/index.html/index.html" and "/index.html".
  if (p.empty()) {
    p = "index.html";
  } else if (p.starts_with('/')) {
    p.erase(0, 1);
  }
  return {"/" + p, "/" + p + ".html", "/" + p + "/index.html", "/index.html"};
}

std::optional<ResolvedAsset> resolve_asset(const AssetTable& assets, std::string_view request_path) {
  for (auto& key : asset_candidates(request_path)) {
    // The first key whose bytes decompress wins and is returned together with them.
    if (auto bytes = assets.get(key)) return ResolvedAsset{std::move(key), std::move(*bytes)};
  }
  return std::nullopt;
}

std::string content_type_for(std::span<const std::uint8_t> bytes, std::string_view path) {
  // Magic bytes come first, so PNG data stored under a ".txt" name still reads as image/png.
  if (starts_with(bytes, "\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a")) return "image/gif";
  if (starts_with(bytes, std::string_view("\x00\x00\x01\x00", 4))) return "image/x-icon";
  if (starts_with(bytes, "\xFF\xD8\xFF")) return "image/jpeg";
  // WebP needs 12 bytes: "RIFF" at the start and "WEBP" at offset 8.
  if (bytes.size() >= 12 && starts_with(bytes, "RIFF") && starts_with(bytes.subspan(8), "WEBP")) return "image/webp";
  if (starts_with(bytes, "wOF2")) return "font/woff2";
  if (starts_with(bytes, "wOFF")) return "font/woff";
  if (auto type = type_by_extension(lower_extension(path)); !type.empty()) return std::string(type);
  if (looks_like_html(bytes)) return "text/html";
  return "application/octet-stream";
}

std::string app_page_url(std::string_view page) {
  if (page.starts_with('/')) page.remove_prefix(1);
  std::string url(kAppOrigin);
  url.push_back('/');
  // The index page is the origin's root, kAppOrigin followed by "/".
  if (page == "index.html") return url;
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : page) {
    // Every other byte, including '%' and the bytes of multibyte characters, becomes %XX in
    // uppercase hex, so "a b.html" gives "a%20b.html", which percent_decode_lossy turns back.
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      url.push_back(static_cast<char>(c));
    } else {
      url.push_back('%');
      url.push_back(kHex[c >> 4]);
      url.push_back(kHex[c & 15]);
    }
  }
  return url;
}

}  // namespace wsh::gtk
