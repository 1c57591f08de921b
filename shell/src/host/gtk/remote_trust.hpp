// The remote document database may present a certificate of its own (the loopback
// stand-in makes one for itself): the setting documentDatabase.certificateFile names
// it, and the web view then accepts exactly that certificate, for that host only.
#pragma once

#include <webkit2/webkit2.h>

namespace quorvant::host {

void trust_document_database_certificate(WebKitWebContext *context);

}  // namespace quorvant::host
