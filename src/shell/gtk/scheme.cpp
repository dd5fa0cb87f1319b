/*
 * Serves the embedded scheme to WebKit. Each request's URI goes to serve_embedded_page together
 * with the asset lookup, the splash script hash and a secure random source. The result becomes
 * either a GIO error or a stream response carrying the page's content type and
 * Content-Security-Policy header. Registration also marks the scheme as secure with the context's
 * security manager.
 */
#include "shell/gtk/scheme.hpp"

#include <libsoup/soup.h>

#include <string>

#include "platform/random.hpp"
#include "shell/common/admission.hpp"
#include "shell/common/embedded_serving.hpp"

namespace corvane::shell::gtk {
namespace {

void serve(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // A request with no URI is served as the empty string.
  EmbeddedResponse response =
      serve_embedded_page(uri ? uri : "", assets::find_asset, assets::splash_script_hash,
                          platform::secure_random_bytes);
  // Any status other than 200 fails the request: 404 as not found and every other status as a
  // generic failure, with the body as the message.
  if (response.status != 200) {
    GError* error = g_error_new_literal(
        G_IO_ERROR, response.status == 404 ? G_IO_ERROR_NOT_FOUND : G_IO_ERROR_FAILED,
        response.body.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The body moves into the stream, which frees it when WebKit is done with it.
  auto* body = new std::string(std::move(response.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), +[](gpointer data) { delete static_cast<std::string*>(data); },
      body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* reply =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(reply, response.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy",
                              response.content_security_policy.c_str());
  webkit_uri_scheme_response_set_http_headers(reply, headers);
  // Once finished, the request holds what it still needs, so the local references to the response,
  // stream and bytes are dropped.
  webkit_uri_scheme_request_finish_with_response(request, reply);
  g_object_unref(reply);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void register_embedded_scheme(WebKitWebContext* context) {
  const std::string scheme(embedded_scheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, nullptr, nullptr);
  // Marked secure, so WebKit treats pages from this scheme as a secure context, as it does https.
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), scheme.c_str());
}

}  // namespace corvane::shell::gtk
