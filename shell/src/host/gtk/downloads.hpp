// Downloads the page starts (an <a download> of a blob: or data: URL, a saved file)
// land in the user's download folder under their suggested name. An existing file
// is never replaced: "name (1).ext", "name (2).ext", ... is used instead.
//
// The page learns the outcome through a DOM event on its window:
//   window.addEventListener("quorvant-download", e => e.detail)
//   detail = {state: "started", fileName, path}    (destination chosen)
//          | {state: "finished", fileName, path}
//          | {state: "failed", fileName, error}
// (fileName is the name actually used; it may carry a " (n)" suffix.)
//
// In the automation build, install_download_handler also honours
// QUORVANT_LAUNCH_LOG: when set, files and URLs are not handed to the system's
// programs but recorded in that file, one JSON line each (see launcher.hpp).
#pragma once

#include <webkit2/webkit2.h>

namespace quorvant::host {

void install_download_handler(WebKitWebContext *context);

}  // namespace quorvant::host
