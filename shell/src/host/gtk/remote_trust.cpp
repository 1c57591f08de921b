/*
 * Registers one extra TLS certificate with the web view's context, for the host of the configured
 * document database. The settings give an address and a certificate file; the host is cut from the
 * address and the certificate is loaded before both reach the context. A step that fails logs a
 * warning and returns, while a missing certificate file or an address that is not https returns
 * silently.
 */
#include "host/gtk/remote_trust.hpp"

#include <cstdlib>
#include <string>

#include <spdlog/spdlog.h>

#include "host/gtk/gobject_ptr.hpp"
#include "lib/runtime_settings.hpp"

namespace quorvant::host {

void trust_document_database_certificate(WebKitWebContext *context) {
  std::string error;
  const auto settings = load_runtime_settings(std::getenv("QUORVANT_SETTINGS"), error);
  if (!settings) {
    spdlog::warn("settings: {}", error);
    return;
  }
  const std::string url = settings->text("documentDatabase.url");
  const auto certificate_file = settings->path("documentDatabase.certificateFile");
  if (certificate_file.empty() || url.rfind("https://", 0) != 0) return;

  GErrorPtr parse_error;
  GUri *uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, parse_error.out());
  if (!uri) {
    spdlog::warn("documentDatabase.url is not an address: {}", parse_error.message());
    return;
  }
  // The text belongs to the parsed URI, so it is copied before the release below. Only the host
  // part is taken, without any port.
  const std::string host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
  g_uri_unref(uri);

  if (host.empty()) return;
  GErrorPtr load_error;
  GObjectPtr<GTlsCertificate> certificate(g_tls_certificate_new_from_file(certificate_file.c_str(), load_error.out()));
  if (!certificate) {
    // Without it the remote stays untrusted and replication reports the failure.
    spdlog::warn("the document database certificate {} cannot be used: {}", certificate_file.string(),
                 load_error.message());
    return;
  }
  webkit_web_context_allow_tls_certificate_for_host(context, certificate.get(), host.c_str());
}

}  // namespace quorvant::host
