/*
 * Answers requests of the embedded-asset scheme from an AssetTable. register_app_scheme gives
 * WebKit the serve callback and a heap Scheme that WebKit deletes through the destroy notify, then
 * marks the scheme secure, local and CORS-enabled. serve asks the serves predicate about the
 * requesting webview, resolves the path to an asset and picks its content type. It then finishes
 * the request with a 200 response whose body is the decompressed bytes; any way out that skips
 * that finish ends in a not-found error instead. mark_app_scheme_local only sets the local flag,
 * for contexts that never get the serve callback.
 */
#include "wsh/gtk/asset_scheme.hpp"

#include <libsoup/soup.h>

#include <string>
#include <vector>

#include "wsh/gtk/asset_path.hpp"
#include "wsh/gtk/guard.hpp"

namespace wsh::gtk {

namespace {

// Every request that gets no response from serve ends here, so WebKit always receives some answer.
void finish_not_found(WebKitURISchemeRequest* request) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such asset");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// Owned by WebKit after registration. assets is only borrowed, which is why the table must outlive
// the context.
struct Scheme {
  const AssetTable* assets;
  ServesWebview serves;
};

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto* scheme = static_cast<const Scheme*>(data);
  // Set only after finish_with_response, so a refused webview, an unresolved path or anything that
  // stops the guarded lambda early falls through to the not-found error.
  bool answered = false;
  guarded("embedded asset", [&] {
    if (!scheme->serves(webkit_uri_scheme_request_get_web_view(request))) return;
    const char* path = webkit_uri_scheme_request_get_path(request);
    // A null path is treated as empty, which the candidate list turns into "/index.html" rather
    // than a failure.
    auto found = resolve_asset(*scheme->assets, path ? path : "");
    if (!found) return;
    const std::string type = content_type_for(found->bytes, found->key);
    // The bytes move to the heap so GBytes can point at them without a copy; the free func deletes
    // the vector when the last GBytes reference is dropped, which can be after serve returns,
    // since the stream holds its own.
    auto* owned = new std::vector<std::uint8_t>(std::move(found->bytes));
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                               [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
                                               owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    // Also as a header, so that a page's fetch() sees it; nothing else is sent.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    // Drops only this function's references once the response has been handed to the request.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
    answered = true;
  });
  // Reached for a webview the predicate rejects, or when even "/index.html" is not in the table.
  if (!answered) finish_not_found(request);
}

}  // namespace

void register_app_scheme(WebKitWebContext* context, const AssetTable* assets, ServesWebview serves) {
  const std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), &serve, new Scheme{assets, std::move(serves)},
                                         [](gpointer p) { delete static_cast<Scheme*>(p); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // A secure context with fetch and module scripts of its own origin; local,
  // so that no page of another scheme may load, embed or navigate to it.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_local(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace wsh::gtk

namespace wsh::gtk {

void mark_app_scheme_local(WebKitWebContext* context) {
  const std::string scheme(kAppScheme);
  webkit_security_manager_register_uri_scheme_as_local(webkit_web_context_get_security_manager(context),
                                                       scheme.c_str());
}

}  // namespace wsh::gtk
