// App webviews hold app pages only: what one does with a navigation.
#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

namespace wsh::gtk {

class GtkBackend;

enum class AppNavigation {
  Load,                    // a page of the embedded-asset scheme
  OpenWithDefaultHandler,  // a web, mail or telephone link the user clicked
  Refuse,                  // everything else: scripts, dropped links, other schemes
};

// Pure: the rule itself.
AppNavigation app_navigation(std::string_view uri, bool user_clicked_link);

// Applies the rule to a navigation or new-window decision of an app webview.
void decide_app_navigation(GtkBackend& backend, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);

}  // namespace wsh::gtk
