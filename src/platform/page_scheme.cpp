/*
 * Answers requests for the application's scheme from the files embedded in the program. serve()
 * maps the address to an asset, unpacks it and builds one response from status, body and type;
 * failures take the same route as plain text, so they carry the same headers. Registration hands
 * serve() a heap copy of the policy text, which WebKit frees through the deleter given with it.
 */
#include "platform/page_scheme.hpp"

#include <string_view>

#include "desktop/navigation.hpp"
#include "desktop/page_paths.hpp"
#include "platform/gobject_ref.hpp"
#include "platform/page_assets.hpp"

namespace platform {

namespace {

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const std::string& policy = *static_cast<const std::string*>(data);
  const auto path = desktop::asset_path_for_url(webkit_uri_scheme_request_get_uri(request));
  // An address that yields no path and a path without an asset both leave the 404 defaults below
  // in place.
  const PageAsset* asset = path ? find_page_asset(*path) : nullptr;
  int status = 404;
  const char* reason = "Not Found";
  std::string body = "Not Found";
  std::string type = "text/plain; charset=utf-8";
  if (asset) {
    // This data hides the parameter of the same name, which is no longer needed once policy is
    // bound.
    if (auto data = decompress_asset(*asset)) {
      status = 200;
      reason = "OK";
      body = std::move(*data);
      type = desktop::content_type_for(*path);
    } else {
      status = 500;
      reason = "Internal Server Error";
      body = data.error();
    }
  }
  // g_bytes_new copies the body. The stream keeps its own reference to that copy, so WebKit can go
  // on reading after serve() has returned and body is gone.
  Owned<GBytes, g_bytes_unref> bytes(g_bytes_new(body.data(), body.size()));
  auto stream = adopt_ref(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response =
      adopt_ref(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), reason);
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  // Applies to error responses too, since all of them pass through here.
  if (!policy.empty())
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  // The response takes the headers over.
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_page_scheme(WebKitWebContext* context, std::string content_security_policy) {
  const std::string scheme(desktop::kAppScheme);
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(), serve, new std::string(std::move(content_security_policy)),
      +[](gpointer data) { delete static_cast<std::string*>(data); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace platform
