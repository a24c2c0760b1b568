/*
 * Builds the bridge page script by appending to the embedded bridge text a call with the labels as
 * a JSON object, e.g. a window "main" and webview "side" give
 * ({"window":"main","webview":"side"}).
 */
#include "wsh/gtk/page_scripts.hpp"

#include <cstddef>

#include <nlohmann/json.hpp>

namespace wsh::gtk {

extern const unsigned char bridge_js[];
extern const std::size_t bridge_js_size;

std::string_view bridge_source() { return {reinterpret_cast<const char*>(bridge_js), bridge_js_size}; }

std::string bridge_script(std::string_view window_label, std::string_view webview_label) {
  const nlohmann::json labels{{"window", std::string(window_label)}, {"webview", std::string(webview_label)}};
  // ASCII-only JSON is also a valid script literal.
  std::string script(bridge_source());
  script += "\n(";
  script += labels.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  script += ");\n";
  return script;
}

}  // namespace wsh::gtk
