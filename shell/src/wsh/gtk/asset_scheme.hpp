// The embedded-asset scheme of the application's own pages.
#pragma once

#include <webkit2/webkit2.h>

#include "wsh/context.hpp"

namespace wsh::gtk {

// Serves kAppScheme in context from assets (which must outlive context):
// secure, CORS-enabled, answered byte for byte with no policy headers.
void register_app_scheme(WebKitWebContext* context, const AssetTable* assets);

}  // namespace wsh::gtk
