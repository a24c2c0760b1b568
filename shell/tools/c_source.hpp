// Pieces of generated C++ source: literals and constant byte arrays.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace pelnor::embed {

// A string literal (with quotes) whose value is text, byte for byte.
std::string cpp_string_literal(std::string_view text);

// Appends "constexpr std::uint8_t name[] = {...};" (a one-byte array holding
// 0 for empty bytes, as C++ has no empty arrays: callers keep the length).
void append_byte_array(std::string& out, std::string_view name, std::span<const std::uint8_t> bytes);

}  // namespace pelnor::embed
