#include "wsh/gtk/proxy_resolver.hpp"

#include <gio/gio.h>

#include <optional>
#include <string_view>

#include "wsh/http/client.hpp"

namespace wsh::gtk {

namespace {

// GLib's "socks://" means SOCKS of any version, asked for 5 first; like
// GLib, hand the host name to the proxy.
std::string curl_form(std::string_view proxy) {
  constexpr std::string_view socks = "socks://";
  constexpr std::string_view socks5 = "socks5://";
  if (proxy.starts_with(socks)) return "socks5h://" + std::string(proxy.substr(socks.size()));
  if (proxy.starts_with(socks5)) return "socks5h://" + std::string(proxy.substr(socks5.size()));
  return std::string(proxy);
}

bool usable(std::string_view proxy) {
  for (std::string_view scheme : {"direct://", "http://", "https://", "socks://", "socks4://", "socks4a://",
                                  "socks5://"})
    if (proxy.starts_with(scheme)) return true;
  return false;
}

}  // namespace

Result<std::string> glib_proxy_for(const url::Url& url) {
  GProxyResolver* resolver = g_proxy_resolver_get_default();  // not ours to free
  if (!resolver) return std::string("direct://");
  GError* error = nullptr;
  gchar** proxies = g_proxy_resolver_lookup(resolver, url.href().c_str(), nullptr, &error);
  if (!proxies) {
    std::string text = error ? error->message : "the proxy resolver gave no answer";
    if (error) g_error_free(error);
    return fail(text);
  }
  // The first entry the client can use, as GLib itself tries them in turn.
  std::optional<std::string> chosen;
  for (gchar** p = proxies; *p && !chosen; ++p)
    if (usable(*p)) chosen = curl_form(*p);
  g_strfreev(proxies);
  if (!chosen) return fail("no usable proxy for " + url.href());
  return *chosen;
}

void install_glib_proxy_resolver() { http::set_system_proxy_resolver(&glib_proxy_for); }

}  // namespace wsh::gtk
