// The embedded-asset scheme of the application's own pages.
#pragma once

#include <webkit2/webkit2.h>

#include "wsh/context.hpp"

namespace wsh::gtk {

// Serves kAppScheme in context from assets (which must outlive context):
// secure, local, CORS-enabled, answered byte for byte with no policy headers.
void register_app_scheme(WebKitWebContext* context, const AssetTable* assets);

// In a context that does not serve it (outside pages): the scheme is local,
// so no page there may load, embed or navigate to it.
void mark_app_scheme_local(WebKitWebContext* context);

}  // namespace wsh::gtk
