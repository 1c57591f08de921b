/*
 * Connects to a web context and follows its downloads from start to end. download_started attaches
 * a DownloadState to the download, and the decide-destination, failed and finished handlers share
 * it through state_of. WebKit emits finished after failed too, so finished does the clean-up for
 * both outcomes and reports success only when no failure was recorded. A chosen path stays in
 * reserved() from the choice until finished.
 */
#include "host/gtk/downloads.hpp"

#include <cstdlib>
#include <set>
#include <string>

#include <glib/gstdio.h>
#include <nlohmann/json.hpp>

#include "host/download_names.hpp"
#include "host/launcher.hpp"
#include "host/scopes.hpp"

namespace quorvant::host {

namespace {

struct DownloadState {
  std::string path;       // where it is written
  std::string file_name;  // the name actually used
  // Takes precedence over WebKit's own error text in failed, which would only say that the
  // download was cancelled.
  std::string refusal;    // set when we cancelled it ourselves
  bool failed = false;
};

// Destinations chosen for downloads still running (main thread only), so two
// downloads of the same name at once do not pick the same file.
std::set<std::string> &reserved() {
  static std::set<std::string> paths;
  return paths;
}

DownloadState *state_of(WebKitDownload *download) {
  return static_cast<DownloadState *>(g_object_get_data(G_OBJECT(download), "quorvant-download"));
}

// Does nothing when the download has no web view. Invalid UTF-8 in a name or path is replaced,
// since dump would otherwise throw inside a GTK callback.
void tell_page(WebKitDownload *download, const nlohmann::json &detail) {
  WebKitWebView *view = webkit_download_get_web_view(download);
  if (!view) return;
  std::string script = "window.dispatchEvent(new CustomEvent('quorvant-download', {detail: " +
                       detail.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
                       "}));";
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

gboolean decide_destination(WebKitDownload *download, gchar *suggested, gpointer) {
  DownloadState *state = state_of(download);
  std::string folder = resolve_scope_folders().download;
  if (folder.empty()) folder = download_folder();
  state->file_name = plain_file_name(suggested ? suggested : "");
  if (g_mkdir_with_parents(folder.c_str(), 0755) != 0) {
    state->refusal = "cannot create the download folder " + folder;
    // The refusal must be set before this call, because cancelling leads to the failed handler
    // that reads it.
    webkit_download_cancel(download);
    return TRUE;
  }
  // A reserved path counts as taken even before its file exists on disk.
  state->path = unique_download_path(folder, state->file_name, [](const std::string &path) {
    return path_is_taken(path) || reserved().count(path) > 0;
  });
  reserved().insert(state->path);
  // The name may have gained a suffix: "/d/a (1).txt" gives "a (1).txt".
  state->file_name = state->path.substr(state->path.rfind('/') + 1);
  gchar *uri = g_filename_to_uri(state->path.c_str(), nullptr, nullptr);
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  tell_page(download, {{"state", "started"}, {"fileName", state->file_name}, {"path", state->path}});
  return TRUE;
}

void failed(WebKitDownload *download, GError *error, gpointer) {
  DownloadState *state = state_of(download);
  state->failed = true;
  std::string text = !state->refusal.empty() ? state->refusal
                                             : (error && error->message ? error->message : "download failed");
  tell_page(download, {{"state", "failed"}, {"fileName", state->file_name}, {"error", text}});
}

void finished(WebKitDownload *download, gpointer) {
  DownloadState *state = state_of(download);
  // The path is empty when no destination was chosen, so nothing was reserved.
  if (!state->path.empty()) reserved().erase(state->path);
  if (!state->failed)
    tell_page(download, {{"state", "finished"}, {"fileName", state->file_name}, {"path", state->path}});
}

void download_started(WebKitWebContext *, WebKitDownload *download, gpointer) {
  // Attached before the signals are connected, since the handlers use the state without a null
  // check; it is deleted along with the download object.
  g_object_set_data_full(G_OBJECT(download), "quorvant-download", new DownloadState,
                         [](gpointer p) { delete static_cast<DownloadState *>(p); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(failed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(finished), nullptr);
}

}  // namespace

void install_download_handler(WebKitWebContext *context) {
#ifdef QUORVANT_AUTOMATION
  // An empty variable counts as unset.
  if (const char *log = std::getenv("QUORVANT_LAUNCH_LOG"); log && *log)
    set_process_launcher(make_recording_launcher(log));
#endif
  g_signal_connect(context, "download-started", G_CALLBACK(download_started), nullptr);
}

}  // namespace quorvant::host
