/*
 * Opens URIs and shows files through the desktop or, in the recording variant, writes each request
 * to a log and reports success. One process-wide slot holds the launcher in use; it starts with
 * the GIO one and can be swaped for another. In the GIO launcher, showing a file falls back on
 * opening its parent folder when the file manager does not answer.
 */
#include "host/launcher.hpp"

#include <fstream>
#include <mutex>

#include <gio/gio.h>
#include <nlohmann/json.hpp>

namespace quorvant::host {

namespace {

// Takes over the GError and frees it, so the caller must not touch it afterwards. A null error
// still gives a text.
std::string take_error(GError *error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

class GioLauncher : public Launcher {
 public:
  bool open_uri(const std::string &uri, std::string &error) override {
    GError *failure = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &failure)) return true;
    error = take_error(failure);
    return false;
  }

  bool reveal(const std::string &path, std::string &error) override {
    GFile *file = g_file_new_for_path(path.c_str());
    gchar *uri = g_file_get_uri(file);
    GFile *parent = g_file_get_parent(file);
    g_object_unref(file);
    bool shown = false;
    // The file manager's D-Bus interface selects the item; without one, open the
    // folder. Called on a worker thread (the D-Bus call may wait).
    if (GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      const gchar *uris[] = {uri, nullptr};
      // The call consumes the floating GVariant of arguments. The wait is capped at 2000 ms, and
      // error details are not asked for because a null answer already leads to the folder below.
      GVariant *answer = g_dbus_connection_call_sync(
          bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
          "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
          G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
      if (answer) {
        shown = true;
        g_variant_unref(answer);
      }
      g_object_unref(bus);
    }
    g_free(uri);
    if (!shown) {
      // Only ever a folder: handing anything else to its default program would run it.
      if (!parent || g_file_query_file_type(parent, G_FILE_QUERY_INFO_NONE, nullptr) != G_FILE_TYPE_DIRECTORY) {
        if (parent) g_object_unref(parent);
        error = "no folder to show for " + path;
        return false;
      }
      gchar *folder = g_file_get_uri(parent);
      shown = open_uri(folder, error);
      g_free(folder);
    }
    if (parent) g_object_unref(parent);
    return shown;
  }
};

class RecordingLauncher : public Launcher {
 public:
  explicit RecordingLauncher(std::string log_file) : log_file_(std::move(log_file)) {}
  bool open_uri(const std::string &uri, std::string &) override { return record("open_uri", uri); }
  bool reveal(const std::string &path, std::string &) override { return record("reveal", path); }

 private:
  bool record(const char *action, const std::string &target) {
    // Requests can come from the main thread and from a reveal worker; the lock keeps their lines
    // whole. The file is opened for appending and closed again within each request, so nothing
    // stays buffered between two of them.
    std::lock_guard lock(mutex_);
    std::ofstream out(log_file_, std::ios::app);
    out << nlohmann::json{{"action", action}, {"target", target}}.dump() << "\n";
    return true;
  }
  std::mutex mutex_;
  std::string log_file_;
};

std::unique_ptr<Launcher> &current() {
  static std::unique_ptr<Launcher> launcher = make_gio_launcher();
  return launcher;
}

}  // namespace

Launcher &process_launcher() { return *current(); }
// The old launcher is destroyed here, so a reference from process_launcher() must not be kept
// across this call.
void set_process_launcher(std::unique_ptr<Launcher> launcher) { current() = std::move(launcher); }
std::unique_ptr<Launcher> make_gio_launcher() { return std::make_unique<GioLauncher>(); }
std::unique_ptr<Launcher> make_recording_launcher(std::string log_file) {
  return std::make_unique<RecordingLauncher>(std::move(log_file));
}

}  // namespace quorvant::host
