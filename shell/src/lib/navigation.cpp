/*
 * Pure checks on hosts, schemes and URLs that decide what the content webview may load.
 */
#include "lib/navigation.hpp"

#include <array>

#include "lib/settings.hpp"

namespace pelnor {

namespace {
constexpr std::string_view kAnalyticsPathPrefix = "/metrika/";
constexpr std::array<std::string_view, 4> kExternalSchemes{"tel", "http", "https", "mailto"};
}  // namespace

bool host_matches(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  // The character before the match must be a dot: host "a.ab" matches domain "ab", but "xab"
  // doesn't.
  return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

bool is_auth_host(std::string_view host) {
  for (std::string_view entry : settings::SIGN_IN_HOSTS)
    if (host_matches(host, entry)) return true;
  return false;
}

bool allow_in_webview(const wsh::url::Url& url) {
  // about:blank is matched on the whole href, since it has no host.
  if (url.href() == "about:blank") return true;
  if (url.scheme() != "https") return false;
  if (!url.has_host()) return false;
  if (host_matches(url.host(), settings::HOME_HOST)) return true;
  return is_auth_host(url.host());
}

bool is_metrika_request(const wsh::url::Url& url) {
  // Both the host prefix and the path prefix must match.
  return url.has_host() && url.host().starts_with(settings::ANALYTICS_HOST_PREFIX) &&
         url.pathname().starts_with(kAnalyticsPathPrefix);
}

bool is_external_scheme(std::string_view scheme) {
  for (auto s : kExternalSchemes)
    if (scheme == s) return true;
  return false;
}

}  // namespace pelnor
