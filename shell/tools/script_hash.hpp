// Content-security-policy hashes of inline scripts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pelnor::embed {

// "'sha256-" + base64 of the SHA-256 of text + "'" (53 characters).
std::string csp_sha256(std::string_view text);

// The body of the first script element of html that has no src attribute.
std::optional<std::string_view> first_inline_script(std::string_view html);

}  // namespace pelnor::embed
