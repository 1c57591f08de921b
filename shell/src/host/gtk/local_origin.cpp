/*
 * Serves the application's local origin to the web view. register_local_origin installs
 * handle_request for the scheme; that callback gives posted page calls to the registered handler
 * and queues other requests for a small thread pool. A worker looks up the asset and works out the
 * security policy for HTML, then hands the result back to the main thread, where the WebKit
 * request is finished and its reference dropped. The handler, the editor's origin and the pool are
 * process-wide statics without locks of their own, so the first two belong in place before
 * requests arrive.
 */
#include "host/gtk/local_origin.hpp"

#include <libsoup/soup.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/gtk/application.hpp"
#include "host/gtk/gobject_ptr.hpp"
#include "host/page_policy.hpp"
#include "lib/runtime_settings.hpp"

namespace quorvant::host {
namespace {

// GLib keeps the pointer rather than a copy of the name, so it must be a literal. The codes used
// with it follow HTTP statuses: 400, 404 and 500.
GQuark local_origin_error_quark() { return g_quark_from_static_string("quorvant-local-origin-error"); }

// One asset request on its way to a worker. The path is a copy of its own; the table is borrowed
// and must outlive the job.
struct ServeJob {
  WebKitURISchemeRequest *request;  // owned reference, released on the main thread
  std::string path;
  const EmbeddedAssetTable *table;
};

// The online editor's origin (officeEditor.origin of the settings file), allowed to
// run scripts in the pages beside the web UI's own.
std::string &editor_origin() {
  // Filled in before the scheme is registered, then read by the workers without a lock, so it must
  // not change while requests are being served.
  static std::string origin;
  return origin;
}

// scheme://host[:port] of an address; "" when it has none.
std::string origin_of(const std::string &url) {
  const auto scheme = url.find("://");
  if (scheme == std::string::npos) return "";
  return url.substr(0, url.find('/', scheme + 3));
}

void fail_request(WebKitURISchemeRequest *request, int code, const char *text) {
  GError *error = g_error_new_literal(local_origin_error_quark(), code, text);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void finish(WebKitURISchemeRequest *request, std::optional<AssetResponse> response, const std::string &policy) {
  if (!response) {
    GError *error = g_error_new_literal(local_origin_error_quark(), 404, "the web UI has no start page");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The body moves to the heap and the GBytes frees it with its last reference, so a large asset
  // is not copied again. The content type stays in the response and is still used below.
  auto *body = new std::vector<std::uint8_t>(std::move(response->body));
  GBytes *bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::vector<std::uint8_t> *>(p); }, body);
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  gint64 length = static_cast<gint64>(g_bytes_get_size(bytes));
  // The stream holds its own reference to the bytes, so ours can go once the length is read.
  g_bytes_unref(bytes);
  GObjectPtr<WebKitURISchemeResponse> reply(webkit_uri_scheme_response_new(stream.get(), length));
  webkit_uri_scheme_response_set_status(reply.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(reply.get(), response->content_type.c_str());
  SoupMessageHeaders *headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", local_origin);
  soup_message_headers_append(headers, "Content-Type", response->content_type.c_str());
  if (!policy.empty()) soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  webkit_uri_scheme_response_set_http_headers(reply.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, reply.get());
}

// Decompression runs off the main thread; the request is finished back on it.
void serve_on_worker(gpointer data, gpointer) {
  // The job came as a raw pointer through the pool and is freed here on every path. The request
  // inside is a plain pointer and is not released with it.
  std::unique_ptr<ServeJob> job(static_cast<ServeJob *>(data));
  std::optional<AssetResponse> response;
  std::string policy;
  bool failed = false;
  try {
    response = serve_asset(*job->table, job->path);
    if (response && response->content_type.starts_with("text/html")) {
      // The view points into the response body, so the policy must be made before the response is
      // moved into the closure below.
      std::string_view html(reinterpret_cast<const char *>(response->body.data()), response->body.size());
      policy = page_security_policy(*job->table, response->key, html, editor_origin());
    }
  } catch (...) {
    failed = true;  // out of memory and the like: the request fails, the process goes on
  }
  // Copied out because the job is deleted when this function returns, perhaps before the closure
  // runs.
  WebKitURISchemeRequest *request = job->request;
  on_main_thread([request, response = std::move(response), policy = std::move(policy), failed]() mutable {
    if (failed) fail_request(request, 500, "the file could not be served");
    else finish(request, std::move(response), policy);
    // Pairs with the g_object_ref in handle_request_unguarded, after either outcome.
    g_object_unref(request);
  });
}

GThreadPool *serve_pool() {
  // At most two assets are prepared at once and further ones wait in the queue. The pool is made
  // at the first request and kept for the life of the process.
  static GThreadPool *pool = g_thread_pool_new(serve_on_worker, nullptr, 2, FALSE, nullptr);
  return pool;
}

// The path part of "quorvant://localhost/<path>?<query>", still percent-encoded.
std::string request_path(std::string_view uri) {
  std::string_view prefix = local_origin;
  uri.remove_prefix(std::min(uri.size(), prefix.size()));
  std::size_t cut = uri.find_first_of("?#");
  return std::string(cut == std::string_view::npos ? uri : uri.substr(0, cut));
}

PostedCallHandler &posted_call_handler() {
  static PostedCallHandler handler;
  return handler;
}

void handle_request_unguarded(WebKitURISchemeRequest *request, gpointer user_data) {
  const char *uri = webkit_uri_scheme_request_get_uri(request);
  // A null address becomes an empty one, which fails the origin check and is refused with the
  // rest.
  if (!is_local_origin_uri(uri ? uri : "")) {
    GError *error = g_error_new(local_origin_error_quark(), 400, "not a page of %s", local_origin);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char *method = webkit_uri_scheme_request_get_http_method(request);
  const char *path = webkit_uri_scheme_request_get_path(request);
  // The 7 is the length of "/__ipc/". With no handler set, such a post falls through to the asset
  // table like other requests.
  if (method && std::strcmp(method, "POST") == 0 && path && std::strncmp(path, "/__ipc/", 7) == 0 &&
      posted_call_handler()) {
    // From here the handler has to finish the request, at once or later.
    posted_call_handler()(request);
    return;
  }
  // The extra reference keeps the request alive after this callback returns, until the main thread
  // has finished it.
  auto *job = new ServeJob{static_cast<WebKitURISchemeRequest *>(g_object_ref(request)), request_path(uri),
                           static_cast<const EmbeddedAssetTable *>(user_data)};
  g_thread_pool_push(serve_pool(), job, nullptr);
}

void handle_request(WebKitURISchemeRequest *request, gpointer user_data) {
  // No exception may cross into GLib; the request fails instead.
  try {
    handle_request_unguarded(request, user_data);
  } catch (...) {
    fail_request(request, 500, "the request could not be answered");
  }
}

}  // namespace

// There is one handler for the process: a later call replaces it, and an empty one sends posts to
// the asset table again.
void set_posted_call_handler(PostedCallHandler handler) { posted_call_handler() = std::move(handler); }

bool is_local_origin_uri(std::string_view uri) {
  std::string_view origin = local_origin;
  if (uri.substr(0, origin.size()) != origin) return false;
  return uri.size() == origin.size() || uri[origin.size()] == '/' || uri[origin.size()] == '?' ||
         uri[origin.size()] == '#';
}

void register_local_origin(WebKitWebContext *context, const EmbeddedAssetTable *table) {
  std::string error;
  // Settings that do not load leave the editor's origin as it was, and registration goes on.
  if (auto settings = load_runtime_settings(std::getenv("QUORVANT_SETTINGS"), error)) {
    // Without an origin of its own the editor's scripts come from where its module is.
    editor_origin() = settings->text("officeEditor.origin");
    if (editor_origin().empty()) editor_origin() = origin_of(settings->text("officeEditor.sdkUrl"));
  }
  // The callback data has no const, so it is cast away here and restored in
  // handle_request_unguarded. No destroy function is given because the table is only borrowed.
  webkit_web_context_register_uri_scheme(context, local_scheme, handle_request, const_cast<EmbeddedAssetTable *>(table),
                                         nullptr);
  WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, local_scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, local_scheme);
}

}  // namespace quorvant::host
