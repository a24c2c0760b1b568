// What may load inside the content webview.
#pragma once

#include <string_view>

#include "wsh/url/url.hpp"

namespace pelnor {

// host is domain or a subdomain of it; hosts are compared as the URL
// parser gives them (already lower case).
bool host_matches(std::string_view host, std::string_view domain);

// host is one of the sign-in hosts or a subdomain of one.
bool is_auth_host(std::string_view host);

// url may load inside the content webview: about:blank, or https on the
// home host, its subdomains or a sign-in host.
bool allow_in_webview(const wsh::url::Url& url);

// url is a request to the analytics counter, refused without a word.
bool is_metrika_request(const wsh::url::Url& url);

// Schemes handed to the system's default handler.
bool is_external_scheme(std::string_view scheme);

}  // namespace pelnor
