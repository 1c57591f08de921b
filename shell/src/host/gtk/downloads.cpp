#include "host/gtk/downloads.hpp"

namespace quorvant::host {

// Placeholder until the download handling lands.
void install_download_handler(WebKitWebContext *) {}

}  // namespace quorvant::host
