#include "c_source.hpp"

namespace pelnor::embed {

std::string cpp_string_literal(std::string_view text) {
  static constexpr char kOctal[] = "01234567";
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f && c != '?') {  // '?' could start a trigraph
      out += static_cast<char>(c);
    } else {
      // Three octal digits always end the escape, whatever follows.
      out += '\\';
      out += kOctal[(c >> 6) & 7];
      out += kOctal[(c >> 3) & 7];
      out += kOctal[c & 7];
    }
  }
  out += '"';
  return out;
}

void append_byte_array(std::string& out, std::string_view name, std::span<const std::uint8_t> bytes) {
  out += "constexpr std::uint8_t ";
  out += name;
  out += "[] = {";
  if (bytes.empty()) out += "0";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 32 == 0) out += "\n ";
    out += std::to_string(bytes[i]);
    out += ',';
  }
  out += "\n};\n";
}

}  // namespace pelnor::embed
