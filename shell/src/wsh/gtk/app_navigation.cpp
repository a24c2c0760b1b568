/*
 * Decides what an app webview does with each navigation or new-window request. app_navigation
 * holds the rule on a URI and a click, and decide_app_navigation reads both from WebKit, applies
 * the verdict and opens outside links on their own thread.
 */
#include "wsh/gtk/app_navigation.hpp"

#include <string>
#include <thread>

#include "wsh/gtk/asset_path.hpp"
#include "wsh/gtk/gtk_backend.hpp"

namespace wsh::gtk {

AppNavigation app_navigation(std::string_view uri, bool user_clicked_link) {
  auto parsed = url::parse(uri);
  if (!parsed) return AppNavigation::Refuse;
  const auto scheme = parsed->scheme();
  if (scheme == kAppScheme) return AppNavigation::Load;
  const bool outside = scheme == "https" || scheme == "http" || scheme == "mailto" || scheme == "tel";
  return outside && user_clicked_link ? AppNavigation::OpenWithDefaultHandler : AppNavigation::Refuse;
}

void decide_app_navigation(GtkBackend& backend, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A link counts as clicked only when WebKit reports a link click that came with a user gesture.
  const bool clicked = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
                       webkit_navigation_action_is_user_gesture(action);
  const auto verdict = app_navigation(uri ? uri : "", clicked);
  // An app page never opens a window of its own.
  if (verdict == AppNavigation::Load && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    webkit_policy_decision_use(decision);
    return;
  }
  // Every other case is ignored, including an app-scheme URI in a new-window request; a clicked
  // outside link is ignored here and then handed on below.
  webkit_policy_decision_ignore(decision);
  // Launching the handler may take a while; not on the main loop.
  if (verdict == AppNavigation::OpenWithDefaultHandler)
    std::thread([&backend, link = std::string(uri)] { backend.open_with_default_handler(link); }).detach();
}

}  // namespace wsh::gtk
