// The desktop's proxy settings as the web engine reads them: GLib's default
// proxy resolver (GNOME's settings on GNOME, libproxy elsewhere, which reads
// the environment among others).
#pragma once

#include <string>

#include "wsh/types.hpp"
#include "wsh/url/url.hpp"

namespace wsh::gtk {

// The proxy GLib names first for url, in wsh::http::ProxyResolver's terms:
// "direct://" or a proxy URL. Blocking (a PAC script may be fetched and
// run); callable from any thread.
Result<std::string> glib_proxy_for(const url::Url& url);

// Makes glib_proxy_for the HTTP client's system resolver.
void install_glib_proxy_resolver();

}  // namespace wsh::gtk
