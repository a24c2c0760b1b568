// UTF-8 checks for text that comes from outside: files and file names.
#pragma once

#include <string_view>

namespace pelnor {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// text without Unicode white space (the White_Space property) at either
// end; text must be valid UTF-8.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace pelnor
