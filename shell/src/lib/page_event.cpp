/*
 * Builds one-line scripts that raise a window CustomEvent with name and detail spliced in
 * verbatim; quoted_script_string escapes only quote and backslash, so a"b becomes "a\"b".
 */
#include "lib/page_event.hpp"

namespace pelnor {

std::string page_event_script(std::string_view name, std::string_view detail) {
  std::string script = "window.dispatchEvent(new CustomEvent('";
  script += name;
  script += "', { detail: ";
  script += detail;
  script += " }));";
  return script;
}

std::string quoted_script_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace pelnor
