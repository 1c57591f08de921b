// Downloads the page starts (an <a download> of a blob: or data: URL, a saved file)
// land in the user's download folder.
#pragma once

#include <webkit2/webkit2.h>

namespace quorvant::host {

void install_download_handler(WebKitWebContext *context);

}  // namespace quorvant::host
