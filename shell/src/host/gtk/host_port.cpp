#include "host/gtk/host_port.hpp"

#include <gio/gio.h>

#include "host/gtk/gobject_ptr.hpp"
#include "host/gtk/page_bridge.hpp"

namespace quorvant::host {

using nlohmann::json;

void GtkHostPort::attach(GtkWindow *window, WebKitWebView *view, PageBridge *bridge) {
  window_ = window;
  view_ = view;
  bridge_ = bridge;
}

void GtkHostPort::detach() {
  window_ = nullptr;
  view_ = nullptr;
}

// Sizes and positions as the window operations report them: physical pixels
// (logical pixels times the scale factor), like the platform the page was made for.
json GtkHostPort::window_query(const std::string &operation, const json &args) {
  (void)args;
  if (!window_ || !view_) return {{"error", "the window is gone"}};
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  auto size = [&](int w, int h) { return json{{"width", w * scale}, {"height", h * scale}}; };
  auto position = [&](int x, int y) { return json{{"x", x * scale}, {"y", y * scale}}; };
  GdkWindow *gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);

  if (operation == "scale_factor") return static_cast<double>(scale);
  if (operation == "inner_size") {
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(view_), &a);
    return size(a.width, a.height);
  }
  if (operation == "outer_size") {
    if (gdk) {
      GdkRectangle frame;
      gdk_window_get_frame_extents(gdk, &frame);
      return size(frame.width, frame.height);
    }
    int w = 0, h = 0;
    gtk_window_get_size(window_, &w, &h);
    return size(w, h);
  }
  if (operation == "inner_position") {
    int x = 0, y = 0;
    if (gdk) gdk_window_get_origin(gdk, &x, &y);
    return position(x, y);
  }
  if (operation == "outer_position") {
    if (gdk) {
      GdkRectangle frame;
      gdk_window_get_frame_extents(gdk, &frame);
      return position(frame.x, frame.y);
    }
    int x = 0, y = 0;
    gtk_window_get_position(window_, &x, &y);
    return position(x, y);
  }
  if (operation == "title") return gtk_window_get_title(window_) ? gtk_window_get_title(window_) : "";
  if (operation == "label") return "main";
  if (operation == "is_maximized") return gtk_window_is_maximized(window_) != FALSE;
  if (operation == "is_minimized") return (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  if (operation == "is_fullscreen") return (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  if (operation == "is_focused") return gtk_window_is_active(window_) != FALSE;
  if (operation == "is_visible") return gtk_widget_get_visible(GTK_WIDGET(window_)) != FALSE;
  if (operation == "is_decorated") return gtk_window_get_decorated(window_) != FALSE;
  if (operation == "is_resizable") return gtk_window_get_resizable(window_) != FALSE;
  if (operation == "is_maximizable" || operation == "is_minimizable" || operation == "is_closable") return true;
  if (operation == "theme") {
    GtkSettings *settings = gtk_settings_get_default();
    gboolean dark = FALSE;
    if (settings) g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark ? "dark" : "light";
  }
  if (operation == "url") return webkit_web_view_get_uri(view_) ? webkit_web_view_get_uri(view_) : "";
  if (operation == "zoom") return webkit_web_view_get_zoom_level(view_);
  return {{"error", "window operation " + operation + " is not available"}};
}

bool GtkHostPort::launch_default(const std::string &uri, std::string &error) {
  GErrorPtr err;
  // A plain path is opened as a file.
  std::string target = uri;
  if (!uri.empty() && uri[0] == '/') {
    GObjectPtr<GFile> file(g_file_new_for_path(uri.c_str()));
    char *file_uri = g_file_get_uri(file.get());
    target = file_uri;
    g_free(file_uri);
  }
  if (g_app_info_launch_default_for_uri(target.c_str(), nullptr, err.out())) return true;
  error = err.message();
  return false;
}

bool GtkHostPort::reveal_item(const std::string &path, std::string &error) {
  GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
  char *uri = g_file_get_uri(file.get());
  GErrorPtr err;
  GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  bool shown = false;
  if (bus) {
    const char *items[] = {uri, nullptr};
    GVariant *result = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (result) {
      g_variant_unref(result);
      shown = true;
    }
    g_object_unref(bus);
  }
  if (!shown) {  // no file manager service: open the folder that holds the item
    GObjectPtr<GFile> parent(g_file_get_parent(file.get()));
    char *parent_uri = parent ? g_file_get_uri(parent.get()) : g_strdup(uri);
    shown = g_app_info_launch_default_for_uri(parent_uri, nullptr, err.out());
    g_free(parent_uri);
    if (!shown) error = err.message();
  }
  g_free(uri);
  return shown;
}

void GtkHostPort::emit_event(const std::string &event, const json &payload) {
  if (bridge_) bridge_->emit(event, payload);
}

}  // namespace quorvant::host
