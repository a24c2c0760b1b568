#include "script_hash.hpp"

#include <sodium.h>

#include <algorithm>
#include <cctype>

namespace pelnor::embed {

namespace {

bool iequals_at(std::string_view s, std::size_t pos, std::string_view lower) {
  if (pos + lower.size() > s.size()) return false;
  for (std::size_t i = 0; i < lower.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[pos + i])) != lower[i]) return false;
  return true;
}

std::size_t ifind(std::string_view s, std::string_view lower, std::size_t from) {
  for (std::size_t i = from; i + lower.size() <= s.size(); ++i)
    if (iequals_at(s, i, lower)) return i;
  return std::string_view::npos;
}

// Whether an opening tag's attribute text names a src attribute.
bool has_src(std::string_view attrs) {
  for (std::size_t i = ifind(attrs, "src", 0); i != std::string_view::npos; i = ifind(attrs, "src", i + 1)) {
    const bool starts = i == 0 || std::isspace(static_cast<unsigned char>(attrs[i - 1]));
    std::size_t j = i + 3;
    while (j < attrs.size() && std::isspace(static_cast<unsigned char>(attrs[j]))) ++j;
    if (starts && (j == attrs.size() || attrs[j] == '=' || attrs[j] == '>' || attrs[j] == '/')) return true;
  }
  return false;
}

}  // namespace

std::string csp_sha256(std::string_view text) {
  static const bool ready = sodium_init() >= 0;
  (void)ready;  // the hash and base64 need no more than the library's setup
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

std::optional<std::string_view> first_inline_script(std::string_view html) {
  for (std::size_t open = ifind(html, "<script", 0); open != std::string_view::npos;
       open = ifind(html, "<script", open + 1)) {
    const std::size_t after = open + 7;
    if (after < html.size() && !std::isspace(static_cast<unsigned char>(html[after])) && html[after] != '>')
      continue;  // <scripts ...> or the like
    const std::size_t gt = html.find('>', after);
    if (gt == std::string_view::npos) return std::nullopt;
    const std::size_t close = ifind(html, "</script", gt + 1);
    if (close == std::string_view::npos) return std::nullopt;
    if (!has_src(html.substr(after, gt - after))) return html.substr(gt + 1, close - gt - 1);
    open = close;
  }
  return std::nullopt;
}

}  // namespace pelnor::embed
