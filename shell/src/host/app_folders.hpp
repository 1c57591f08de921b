// The application's per-user folders on disk, and their one-time move to where they
// are kept now. The page's folder ($APPCACHE) is persistent application data, since
// photos and proofs wait there until they are uploaded; the web view's own storage
// sits beside it, never inside it, so the page's file operations cannot reach it.
#pragma once

#include <string>

namespace quorvant::host {

// $XDG_DATA_HOME/com.varnel.app-webview: the web view's storage (IndexedDB,
// localStorage).
std::string webview_data_folder();

// Moves, once, what earlier versions kept elsewhere: the web view's storage out of
// $XDG_DATA_HOME/com.varnel.app/webview, then the page's folder from
// $XDG_CACHE_HOME/com.varnel.app. A folder is moved only when its new place does not
// exist yet; across file systems it is copied and then removed. Returns false (with
// the reason in `error`) when something stayed where it was; nothing is lost then.
bool move_app_folders_into_place(std::string &error);

}  // namespace quorvant::host
