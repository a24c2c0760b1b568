// Writing a generated file whole, or not at all.
#pragma once

#include <filesystem>
#include <string_view>

#include "wsh/types.hpp"

namespace pelnor::embed {

// Writes text beside path and renames it over path, so a failed run never
// leaves half a source file for the compiler.
wsh::Result<> write_file(const std::filesystem::path& path, std::string_view text);

}  // namespace pelnor::embed
