// The window shell's own page script: the command bridge.
#pragma once

#include <string>
#include <string_view>

namespace wsh::gtk {

// The bridge script text (shell/src/wsh/js/bridge.js) as embedded.
std::string_view bridge_source();

// The bridge script called with the labels of its window and webview.
std::string bridge_script(std::string_view window_label, std::string_view webview_label);

}  // namespace wsh::gtk
