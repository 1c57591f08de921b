// The application's local origin, quorvant://localhost: every request of the web
// view to it is answered from the embedded asset table.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string_view>

#include "embedded_asset_table.hpp"

namespace quorvant::host {

// Registers the scheme on the context as secure and CORS-enabled and serves it
// from `table`, which must outlive the context.
void register_local_origin(WebKitWebContext *context, const EmbeddedAssetTable *table);

// Posted page calls (POST /__ipc/<name>) go to this handler instead of the table.
using PostedCallHandler = std::function<void(WebKitURISchemeRequest *)>;
void set_posted_call_handler(PostedCallHandler handler);

// True when `uri` is a page of the local origin.
bool is_local_origin_uri(std::string_view uri);

}  // namespace quorvant::host
