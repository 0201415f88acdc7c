/*
 * Serves the app's own pages to the web view from the embedded assets. `register_asset_scheme`
 * installs `answer_request`, which ends the process if the page's web process is not private, then
 * checks the origin, finds and decompresses the asset and sends it with its content type. HTML
 * also passes through `secure_html_page` and carries the resulting policy as a header. Refusals
 * and failures go through `fail_request`.
 */
#include "shell/gtk/asset_scheme.hpp"

#include <string_view>

#include "app/asset_lookup.hpp"
#include "app/content_security.hpp"
#include "app/process_setup.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/private_page_process.hpp"
#include "shell/gtk/web_shell.hpp"

namespace zuvavir::desktop {

namespace {

// Runs when the last reference to the response bytes goes, which may be after `answer_request` has
// returned.
void free_string(gpointer data) { delete static_cast<std::string*>(data); }

void fail_request(WebKitURISchemeRequest* request, const char* message) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message);
  // The request does not take over the error, so it is freed here afterwards.
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void answer_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* source = static_cast<const AssetSchemeSource*>(data);
  // The extension tells the view before the page asks for anything: a page
  // in a process that did not is one any process of the user could read.
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  if (view == nullptr || !page_process_is_private(view)) {
    fatal_exit("a web process did not load the web process extension, so other processes of the user could "
               "read the page's memory");
  }
  if (!is_app_uri(webkit_uri_scheme_request_get_uri(request))) {
    fail_request(request, "unknown origin");
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A missing or empty path is looked up as "/".
  const AssetEntry* entry = resolve_asset(source->assets, path != nullptr && *path != '\0' ? path : "/");
  if (entry == nullptr) {
    fail_request(request, "not found");
    return;
  }
  auto bytes = decompress_asset(*entry);
  if (!bytes) {
    fail_request(request, bytes.error().c_str());
    return;
  }

  const std::string content_type(asset_content_type(entry->path, *bytes));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  // On the heap because the stream may still be read after this function has returned.
  auto* body = new std::string;
  if (entry->path.ends_with(".html")) {
    // The HTML and its policy come out of one call and belong together: the header below must be
    // the one made with this HTML.
    SecuredPage page = secure_html_page(std::move(*bytes), source->policy, source->assets.script_hashes,
                                        source->assets.hashes_of_page(entry->path), system_random_nonce);
    soup_message_headers_append(headers, "Content-Security-Policy", page.policy.c_str());
    *body = std::move(page.html);
  } else {
    *body = std::move(*bytes);
  }

  const gsize size = body->size();
  // The bytes are not copied: `gbytes` points into `body` and now owns it, so the string must not
  // be changed or deleted from here on.
  GBytes* gbytes = g_bytes_new_with_free_func(body->data(), size, free_string, body);
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(gbytes));
  // The stream keeps its own reference, so dropping this one leaves the data alive.
  g_bytes_unref(gbytes);
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

bool is_app_uri(const char* uri) {
  if (uri == nullptr) return false;
  const std::string_view text(uri);
  if (!text.starts_with(app_origin)) return false;
  const std::string_view rest = text.substr(app_origin.size());
  // The origin must end where the match ends. The origin followed by "/index.html" or by nothing
  // passes, while the origin followed by ".example" is another host and is refused.
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

void register_asset_scheme(WebKitWebContext* context, const AssetSchemeSource* source) {
  const std::string scheme(app_scheme);
  // The null destroy callback leaves `source` with the caller. The cast only fits the callback's
  // pointer type; `answer_request` reads it as const again.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), answer_request,
                                         const_cast<AssetSchemeSource*>(source), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace zuvavir::desktop
