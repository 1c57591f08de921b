/*
 * Answers named window and web view operations with JSON read from GTK, GDK and WebKit at the
 * moment of the call, and hands events on to the page bridge. window_query compares the operation
 * name step by step and returns at the first match; a name nothing matches ends in an error
 * object. The three pointers are borrowed, with no reference taken, so the owner must call detach
 * before the window or view goes away. Queries before attach or after detach get an error object
 * instead of touching GTK.
 */
#include "host/gtk/host_port.hpp"

#include "host/gtk/gobject_ptr.hpp"
#include "host/gtk/page_bridge.hpp"

namespace quorvant::host {

using nlohmann::json;

void GtkHostPort::attach(GtkWindow *window, WebKitWebView *view, PageBridge *bridge) {
  window_ = window;
  view_ = view;
  bridge_ = bridge;
}

// The bridge stays set, so emit_event still passes events to it; the bridge itself drops them when
// it holds no view.
void GtkHostPort::detach() {
  window_ = nullptr;
  view_ = nullptr;
}

// Sizes and positions as the window operations report them: physical pixels
// (logical pixels times the scale factor), like the platform the page was made for.
json GtkHostPort::window_query(const std::string &operation, const json &args) {
  if (!window_ || !view_) return {{"error", "the window is gone"}};
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  // Both helpers multiply by the window's integer scale: 1280 by 800 logical pixels at scale 2 are
  // reported as 2560 by 1600.
  auto size = [&](int w, int h) { return json{{"width", w * scale}, {"height", h * scale}}; };
  auto position = [&](int x, int y) { return json{{"x", x * scale}, {"y", y * scale}}; };
  // There is no GDK window until the GTK window is realized. The state is then 0, so the flags
  // read from it below come out false.
  GdkWindow *gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);

  if (operation == "scale_factor") return static_cast<double>(scale);
  if (operation == "inner_size") {
    // The inner size is the web view's allocation, so other widgets in the window, such as a
    // header bar, do not count.
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(view_), &a);
    return size(a.width, a.height);
  }
  if (operation == "outer_size") {
    // The frame extents include the window manager's decorations. Before the window is realized,
    // GTK's own size has to do, which leaves them out.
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
    // This is the origin of the toplevel's GDK window on the screen, not of the web view in it; it
    // stays 0, 0 until the window is realized.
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
  // An untitled window gives NULL, which must not reach the JSON string constructor, hence the
  // empty string.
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
  if (operation == "is_always_on_top") return (state & GDK_WINDOW_STATE_ABOVE) != 0;
  if (operation == "is_enabled") return gtk_widget_get_sensitive(GTK_WIDGET(window_)) != FALSE;
  if (operation == "theme") {
    GtkSettings *settings = gtk_settings_get_default();
    // g_object_get writes a gboolean, which is an int, through this pointer; a C++ bool would be
    // too small for it.
    gboolean dark = FALSE;
    if (settings) g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark ? "dark" : "light";
  }
  if (operation == "webview_size") {
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(view_), &a);
    return size(a.width, a.height);
  }
  if (operation == "webview_position") {
    // The allocation places the view inside the window, so this position is not a screen position,
    // unlike those above.
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(view_), &a);
    return position(a.x, a.y);
  }
  if (operation == "cursor_position") {
    GdkDisplay *display = gtk_widget_get_display(GTK_WIDGET(window_));
    // A missing display, seat or pointer passes down the chain as null and ends in position 0, 0.
    GdkSeat *seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice *pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    int x = 0, y = 0;
    if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
    return position(x, y);
  }
  if (operation == "current_monitor" || operation == "primary_monitor" || operation == "monitor_from_point" ||
      operation == "available_monitors") {
    GdkDisplay *display = gtk_widget_get_display(GTK_WIDGET(window_));
    auto describe = [&](GdkMonitor *m) -> json {
      if (!m) return nullptr;
      GdkRectangle g;
      gdk_monitor_get_geometry(m, &g);
      // A monitor is scaled by its own factor, not the window's: a 1920 by 1080 geometry at factor
      // 2 is reported as 3840 by 2160.
      int s = gdk_monitor_get_scale_factor(m);
      const char *model = gdk_monitor_get_model(m);
      return {{"name", model ? json(model) : json(nullptr)},
              {"size", {{"width", g.width * s}, {"height", g.height * s}}},
              {"position", {{"x", g.x * s}, {"y", g.y * s}}},
              {"scaleFactor", static_cast<double>(s)}};
    };
    if (!display) return operation == "available_monitors" ? json::array() : json(nullptr);
    if (operation == "available_monitors") {
      json all = json::array();
      for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
        all.push_back(describe(gdk_display_get_monitor(display, i)));
      return all;
    }
    // GDK gives null when no primary monitor is configured; describe turns that into JSON null.
    if (operation == "primary_monitor") return describe(gdk_display_get_primary_monitor(display));
    if (operation == "monitor_from_point") {
      auto number = [&](const char *key) {
        return args.is_object() && args.contains(key) && args[key].is_number() ? args[key].get<double>() : 0.0;
      };
      // The page sends physical pixels and GDK looks up logical ones, so the scale is divided out
      // again, dropping fractions: 3001 at scale 2 becomes 1500. A missing or non-numeric
      // coordinate counts as 0.
      int x = int(number("x")) / scale, y = int(number("y")) / scale;
      return describe(gdk_display_get_monitor_at_point(display, x, y));
    }
    // Just current_monitor is left here; an unrealized window has no monitor yet and yields null.
    return describe(gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr);
  }
  if (operation == "get_all_windows") return json::array({"main"});
  // The inner brace level makes the two pairs one object; with one level fewer they would be two
  // separate array elements.
  if (operation == "get_all_webviews") return json::array({{{"label", "main"}, {"windowLabel", "main"}}});
  // Unlike the reads around it, this changes the window, going by the state GTK reports now, and
  // answers null.
  if (operation == "internal_toggle_maximize") {
    if (gtk_window_is_maximized(window_)) gtk_window_unmaximize(window_);
    else gtk_window_maximize(window_);
    return nullptr;
  }
  if (operation == "internal_toggle_devtools") return nullptr;  // no developer tools in this build
  if (operation == "url") return webkit_web_view_get_uri(view_) ? webkit_web_view_get_uri(view_) : "";
  if (operation == "zoom") return webkit_web_view_get_zoom_level(view_);
  return {{"error", "window operation " + operation + " is not available"}};
}

void GtkHostPort::emit_event(const std::string &event, const json &payload) {
  if (bridge_) bridge_->emit(event, payload);
}

}  // namespace quorvant::host
