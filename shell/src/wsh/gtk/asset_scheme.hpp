// The embedded-asset scheme of the application's own pages.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>

#include "wsh/context.hpp"

namespace wsh::gtk {

// Whether the scheme answers a request of this webview (null when WebKit
// names none).
using ServesWebview = std::function<bool(WebKitWebView*)>;

// Serves kAppScheme in context from assets (which must outlive context):
// secure, local, CORS-enabled, answered byte for byte with no policy
// headers, and only to webviews that `serves` accepts, asked on every
// request; any other gets an error.
void register_app_scheme(WebKitWebContext* context, const AssetTable* assets, ServesWebview serves);

// In a context that does not serve it (outside pages): the scheme is local,
// so no page there may load, embed or navigate to it.
void mark_app_scheme_local(WebKitWebContext* context);

}  // namespace wsh::gtk
