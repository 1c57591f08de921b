/*
 * Turns file-system changes into "fs-watch" events for the page, using GIO monitors grouped by
 * watch. start_watch builds a Watch, has add attach a monitor per path and, when recursive, per
 * folder below it, then stores the Watch in the resource table under the rid its events carry. The
 * main loop calls changed, which passes the event to report; report sends it on and calls add
 * again for a new folder. The watches share one monitor count, and destroying a Watch gives back
 * its part.
 */
#include "host/fs_watch.hpp"

#include <atomic>
#include <memory>

#include <gio/gio.h>
#include <nlohmann/json.hpp>

#include "host/plugin_router.hpp"
#include "host/resources.hpp"

namespace quorvant::host {

namespace {

// Monitors of all watches together: a recursive watch of a large tree stops there.
constexpr std::size_t kMaxMonitors = 4096;
std::atomic<std::size_t> live_monitors{0};

class Watch : public Resource {
 public:
  Watch(bool recursive, HostPort &port) : recursive_(recursive), port_(port) {}
  ~Watch() override {
    for (auto *monitor : monitors_) {
      // The monitors hold a raw pointer to this Watch, so disconnecting comes first: a later
      // "changed" signal would reach a destroyed object.
      g_signal_handlers_disconnect_by_data(monitor, this);
      g_file_monitor_cancel(monitor);
      g_object_unref(monitor);
    }
    live_monitors -= monitors_.size();
  }
  void set_rid(std::uint32_t rid) { rid_ = rid; }

  void add(GFile *file, bool descend) {
    if (live_monitors >= kMaxMonitors) return;
    GFileMonitor *monitor = g_file_monitor(file, G_FILE_MONITOR_WATCH_MOVES, nullptr, nullptr);
    if (!monitor) return;
    // Counted only once the monitor exists, in step with monitors_, so the destructor can subtract
    // the vector's size.
    ++live_monitors;
    g_signal_connect(monitor, "changed", G_CALLBACK(&Watch::changed), this);
    monitors_.push_back(monitor);
    if (!descend) return;
    // Links are not followed: a link to a folder is listed as a link, so one pointing back up the
    // tree cannot make the descent endless.
    GFileEnumerator *children = g_file_enumerate_children(
        file, G_FILE_ATTRIBUTE_STANDARD_NAME "," G_FILE_ATTRIBUTE_STANDARD_TYPE,
        G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, nullptr);
    if (!children) return;
    while (GFileInfo *info = g_file_enumerator_next_file(children, nullptr, nullptr)) {
      if (g_file_info_get_file_type(info) == G_FILE_TYPE_DIRECTORY) {
        GFile *child = g_file_get_child(file, g_file_info_get_name(info));
        add(child, true);
        g_object_unref(child);
      }
      g_object_unref(info);
    }
    g_object_unref(children);
  }

 private:
  static void changed(GFileMonitor *, GFile *file, GFile *other, GFileMonitorEvent event,
                      gpointer self) {
    static_cast<Watch *>(self)->report(file, other, event);
  }

  void report(GFile *file, GFile *other, GFileMonitorEvent event) {
    const char *type = nullptr;
    switch (event) {
      case G_FILE_MONITOR_EVENT_CREATED: type = "create"; break;
      case G_FILE_MONITOR_EVENT_DELETED: type = "remove"; break;
      case G_FILE_MONITOR_EVENT_CHANGED: type = "modify"; break;
      case G_FILE_MONITOR_EVENT_ATTRIBUTE_CHANGED: type = "attributes"; break;
      case G_FILE_MONITOR_EVENT_RENAMED:
      case G_FILE_MONITOR_EVENT_MOVED_IN:
      case G_FILE_MONITOR_EVENT_MOVED_OUT:
      case G_FILE_MONITOR_EVENT_MOVED: type = "rename"; break;
      default: return;  // change hints, pre-unmount, unmounted
    }
    nlohmann::json paths = nlohmann::json::array();
    // Renaming a.txt to b.txt gives type "rename" with both paths, old then new; other is null
    // when only one file is involved.
    for (GFile *f : {file, other}) {
      if (!f) continue;
      gchar *path = g_file_get_path(f);
      if (path) {
        // File names may be in any encoding, while JSON text must be UTF-8.
        gchar *display = g_filename_display_name(path);
        paths.push_back(display);
        g_free(display);
        g_free(path);
      }
    }
    // A new folder below a recursive watch is watched too.
    if (recursive_ && (event == G_FILE_MONITOR_EVENT_CREATED || event == G_FILE_MONITOR_EVENT_MOVED_IN)) {
      GFile *added = event == G_FILE_MONITOR_EVENT_MOVED_IN && other ? other : file;
      if (g_file_query_file_type(added, G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr) ==
          G_FILE_TYPE_DIRECTORY)
        add(added, true);
    }
    port_.emit_event("fs-watch", {{"rid", rid_}, {"type", type}, {"paths", std::move(paths)}});
  }

  bool recursive_;
  HostPort &port_;
  // Stays 0 until start_watch stores the table's number; events wait for the main loop, so none
  // carries the 0.
  std::uint32_t rid_ = 0;
  std::vector<GFileMonitor *> monitors_;
};

}  // namespace

std::uint32_t start_watch(const std::vector<std::string> &paths, bool recursive, HostPort &port) {
  // Checked before the monitors are set up, so a full table costs no walk of the tree.
  if (resource_table().size() >= kMaxResources) resource_table().add(nullptr);  // throws the refusal
  auto watch = std::make_shared<Watch>(recursive, port);
  for (const auto &path : paths) {
    GFile *file = g_file_new_for_path(path.c_str());
    bool folder = g_file_query_file_type(file, G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr) ==
                  G_FILE_TYPE_DIRECTORY;
    watch->add(file, recursive && folder);
    g_object_unref(file);
  }
  auto rid = resource_table().add(watch);
  watch->set_rid(rid);
  return rid;
}

}  // namespace quorvant::host
