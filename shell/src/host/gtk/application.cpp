#include "host/gtk/application.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>

#include <spdlog/spdlog.h>

#include "host/app_folders.hpp"
#include "host/gtk/downloads.hpp"
#include "host/gtk/gobject_ptr.hpp"
#include "host/gtk/host_port.hpp"
#include "host/gtk/local_origin.hpp"
#include "host/gtk/page_bridge.hpp"
#include "host/gtk/remote_trust.hpp"
#include "host/plugin_router.hpp"
#include "host/reload_guard.hpp"
#include "host/resources.hpp"
#include "lib/runtime_settings.hpp"

namespace quorvant::host {

struct ApplicationBuilder::Options {
  std::vector<std::pair<OperationSet, bool>> plugins;
  CommandHandler handler;
  SetupStep setup = [](std::string &) { return true; };
  bool automation = false;
};

ApplicationBuilder::ApplicationBuilder() : options_(std::make_unique<Options>()) {}
ApplicationBuilder::~ApplicationBuilder() = default;
ApplicationBuilder::ApplicationBuilder(ApplicationBuilder &&) noexcept = default;
ApplicationBuilder &ApplicationBuilder::operator=(ApplicationBuilder &&) noexcept = default;

ApplicationBuilder &ApplicationBuilder::plugin(OperationSet set, bool link_interception) {
  options_->plugins.emplace_back(set, link_interception);
  return *this;
}
ApplicationBuilder &ApplicationBuilder::invoke_handler(CommandHandler handler) {
  options_->handler = std::move(handler);
  return *this;
}
ApplicationBuilder &ApplicationBuilder::setup(SetupStep step) {
  options_->setup = std::move(step);
  return *this;
}
ApplicationBuilder &ApplicationBuilder::automation(bool enabled) {
  options_->automation = enabled;
  return *this;
}

namespace {

// The running application: the web context, the window `main` and its view.
// Lives on the main thread for the whole event loop.
class Application {
 public:
  Application(AppContext context, ApplicationBuilder::Options &options)
      : context_(std::move(context)), options_(options), bridge_(options.handler, port_) {}

  std::optional<RunError> build();
  std::variant<int, RunError> run_loop();

 private:
  bool create_main_window(std::string &error);
  static gboolean on_scroll(GtkWidget *, GdkEventScroll *event, gpointer);
  static gboolean on_key(GtkWidget *, GdkEventKey *event, gpointer);
  static void on_zoom_changed(WebKitWebView *view, GParamSpec *, gpointer);
  static void on_view_close(WebKitWebView *, gpointer self);
  static void on_web_process_terminated(WebKitWebView *view, WebKitWebProcessTerminationReason reason, gpointer self);
  static void on_load_changed(WebKitWebView *view, WebKitLoadEvent event, gpointer);
  static gboolean on_permission_request(WebKitWebView *view, WebKitPermissionRequest *request, gpointer);
  static void on_window_destroy(GtkWidget *, gpointer self);
  static void on_automation_started(WebKitWebContext *, WebKitAutomationSession *session, gpointer self);
  static WebKitWebView *on_automation_create_view(WebKitAutomationSession *, gpointer self);

  AppContext context_;
  ApplicationBuilder::Options &options_;
  GtkHostPort port_;
  PageBridge bridge_;
  GObjectPtr<WebKitWebContext> web_context_;
  GtkWindow *window_ = nullptr;      // owned by GTK's toplevel list
  WebKitWebView *view_ = nullptr;    // owned by the window
  std::optional<RunError> setup_error_;
  int exit_code_ = 0;
  ReloadGuard reloads_;
};

constexpr const char *crash_page = R"HTML(<!doctype html><meta charset="utf-8"><title>Quorvant</title>
<body style="font-family:sans-serif;margin:48px;color:#333333">
<h2>页面多次意外退出</h2><p>程序已停止重新加载页面。请关闭窗口后重新打开程序。</p>
<p>The page stopped unexpectedly several times in a row and is no longer reloaded. Close the window and start the program again.</p>
</body>)HTML";

std::string user_dir(const char *base, const std::string &name) {
  char *path = g_build_filename(base, name.c_str(), nullptr);
  std::string out = path;
  g_free(path);
  return out;
}

// Without a GPU's render node the web view paints through software GL, whose
// shaders are compiled on the page's main thread at its first paints: that held the
// page (and every call it makes) for over a second after each launch. Painting on
// the CPU costs no such compilation. Composited through software GL, on a thread of
// its own beside the map's WebGL, the page crashed inside Mesa 22.3 now and then
// while the map drew a large layer; drawing the rasteriser on one thread avoided that
// but made every map paint several times slower. Composited on the CPU, the page
// keeps the map's WebGL alone in the rasteriser. A choice already made in the
// environment stands.
void paint_on_cpu_without_gpu() {
  bool render_node = false;
  if (GDir *dri = g_dir_open("/dev/dri", 0, nullptr)) {
    for (const char *entry; !render_node && (entry = g_dir_read_name(dri));)
      render_node = g_str_has_prefix(entry, "renderD");
    g_dir_close(dri);
  }
  if (render_node) return;
  // Before GTK and WebKit start their threads: the web processes inherit it.
  g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
  g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);
}

std::optional<RunError> Application::build() {
  paint_on_cpu_without_gpu();
  if (!gtk_init_check(nullptr, nullptr))
    return RunError{RunError::Stage::build, "failed to initialise GTK: cannot open the display"};

  // The web view's own storage lives beside, not inside, the application's folder
  // ($APPCACHE) that the page's file operations may touch.
  const std::string &id = context_.config.identifier;
  if (std::string error; !move_app_folders_into_place(error)) spdlog::warn("application folders: {}", error);
  GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", webview_data_folder().c_str(), "base-cache-directory",
      user_dir(g_get_user_cache_dir(), id + "-webview").c_str(), nullptr));
  if (!data) return RunError{RunError::Stage::build, "cannot create the web view's data manager"};
  web_context_ = GObjectPtr<WebKitWebContext>(webkit_web_context_new_with_website_data_manager(data.get()));
  if (!web_context_) return RunError{RunError::Stage::build, "cannot create the web context"};
  webkit_web_context_set_cache_model(web_context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // The page's end of the page channel, from the program's own folder only. Without
  // it, calls take the web view's message channel.
  const std::string extension = executable_folder() + "page-extension";
  if (g_file_test((extension + "/libquorvant-page.so").c_str(), G_FILE_TEST_IS_REGULAR))
    webkit_web_context_set_web_extensions_directory(web_context_.get(), extension.c_str());
  else
    spdlog::warn("no page extension in {}; page calls take the web view's message channel", extension);

  register_local_origin(web_context_.get(), context_.assets);
  install_download_handler(web_context_.get());
  trust_document_database_certificate(web_context_.get());

  if (options_.automation) {
    webkit_web_context_set_automation_allowed(web_context_.get(), TRUE);
    g_signal_connect(web_context_.get(), "automation-started", G_CALLBACK(on_automation_started), this);
  }
  return std::nullopt;
}

bool Application::create_main_window(std::string &error) {
  if (view_) return true;
  const WindowDefinition *def = context_.window("main");
  if (!def) {
    error = "the context has no window main";
    return false;
  }

  WebKitUserContentManager *content = webkit_user_content_manager_new();
  bool links = false;
  for (auto &[set, interception] : options_.plugins) links = links || interception;
  std::string link_script;
  if (links) {
    const char *script = link_interception_script();
    link_script = script ? script : "";
  }
  std::string settings_error;
  const auto runtime = load_runtime_settings(std::getenv("QUORVANT_SETTINGS"), settings_error);
  if (!runtime) spdlog::warn("settings: {}; the page keeps the addresses it was built with", settings_error);
  bridge_.attach(content, link_script, runtime ? public_settings(*runtime) : nlohmann::json());

  WebKitSettings *settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, def->javascript);
  webkit_settings_set_default_charset(settings, "utf-8");
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // Under automation the page's console, its uncaught errors and unhandled rejections
  // among it, goes to standard output, where the end-to-end tests read it.
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, options_.automation ? TRUE : FALSE);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(), "user-content-manager",
                                       content, "settings", settings, "is-controlled-by-automation",
                                       options_.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  if (!view_) {
    error = "cannot create the web view";
    return false;
  }

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, def->title.c_str());
  gtk_window_set_default_size(window_, def->inner_size.width, def->inner_size.height);
  gtk_window_set_resizable(window_, def->resizable);
  gtk_window_set_decorated(window_, def->decorations);
  gtk_window_set_keep_above(window_, def->always_on_top);
  gtk_window_set_skip_taskbar_hint(window_, def->skip_taskbar);
  gtk_window_set_focus_on_map(window_, def->focus);
  if (def->center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  if (def->min_inner_size || def->max_inner_size) {
    GdkGeometry hints{};
    int mask = 0;
    if (def->min_inner_size) {
      hints.min_width = def->min_inner_size->width;
      hints.min_height = def->min_inner_size->height;
      mask |= GDK_HINT_MIN_SIZE;
    }
    if (def->max_inner_size) {
      hints.max_width = def->max_inner_size->width;
      hints.max_height = def->max_inner_size->height;
      mask |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GdkWindowHints(mask));
  }
  GdkPixbuf *icon = gdk_pixbuf_new_from_data(context_.window_icon.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                             int(window_icon_width), int(window_icon_width),
                                             int(window_icon_width * 4), nullptr, nullptr);
  gtk_window_set_icon(window_, icon);
  g_object_unref(icon);

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  if (!def->zoom_hotkeys) {
    g_signal_connect(view_, "scroll-event", G_CALLBACK(on_scroll), this);
    g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key), this);
    g_signal_connect(view_, "notify::zoom-level", G_CALLBACK(on_zoom_changed), this);
  }
  g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission_request), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_window_destroy), this);

  port_.attach(window_, view_, &bridge_);
  bridge_.set_view(view_);

  // The start page index.html is the origin's root document: the asset table answers
  // "/" with it, and the web UI's router starts from the path "/".
  const std::string page = def->url == "index.html" ? std::string() : def->url;
  std::string start = std::string(local_origin) + "/" + page;
  webkit_web_view_load_uri(view_, start.c_str());
  if (def->visible) gtk_widget_show_all(GTK_WIDGET(window_));
  if (def->maximized) gtk_window_maximize(window_);
  if (def->fullscreen) gtk_window_fullscreen(window_);
  return true;
}

std::variant<int, RunError> Application::run_loop() {
  // The window is created once the loop runs, then the setup step follows.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer self) -> gboolean {
        auto *app = static_cast<Application *>(self);
        std::string error;
        if (!app->create_main_window(error) || !app->options_.setup(error)) {
          app->setup_error_ = RunError{RunError::Stage::setup, error};
          gtk_main_quit();
        }
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  gtk_main();
  if (setup_error_) return *setup_error_;
  return exit_code_;
}

gboolean Application::on_scroll(GtkWidget *, GdkEventScroll *event, gpointer) {
  // Ctrl with the wheel would zoom the page; the page keeps its zoom.
  return (event->state & GDK_CONTROL_MASK) ? TRUE : FALSE;
}

gboolean Application::on_key(GtkWidget *, GdkEventKey *event, gpointer) {
  if (!(event->state & GDK_CONTROL_MASK)) return FALSE;
  switch (event->keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_minus:
    case GDK_KEY_equal:
    case GDK_KEY_0:
    case GDK_KEY_KP_Add:
    case GDK_KEY_KP_Subtract:
    case GDK_KEY_KP_0:
    case GDK_KEY_ZoomIn:
    case GDK_KEY_ZoomOut:
      return TRUE;
    default:
      return FALSE;
  }
}

void Application::on_zoom_changed(WebKitWebView *view, GParamSpec *, gpointer) {
  if (webkit_web_view_get_zoom_level(view) != 1.0) webkit_web_view_set_zoom_level(view, 1.0);
}

void Application::on_view_close(WebKitWebView *, gpointer self) {
  auto *app = static_cast<Application *>(self);
  if (app->window_) gtk_widget_destroy(GTK_WIDGET(app->window_));
}

void Application::on_web_process_terminated(WebKitWebView *view, WebKitWebProcessTerminationReason reason,
                                            gpointer self) {
  // A crashed page comes back instead of leaving the window blank, but a page that
  // crashes on every load would reload forever: after a few in a row, a plain
  // error page stays.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  auto *app = static_cast<Application *>(self);
  if (!app->reloads_.reload_after_crash(g_get_monotonic_time())) {
    spdlog::error("the web page ended unexpectedly ({}) {} times in a row; not reloading it again", int(reason),
                  app->reloads_.crashes_in_row());
    g_timeout_add_full(G_PRIORITY_DEFAULT, 100, [](gpointer v) -> gboolean {
      webkit_web_view_load_html(WEBKIT_WEB_VIEW(v), crash_page, "about:blank");
      return G_SOURCE_REMOVE;
    }, g_object_ref(view), g_object_unref);
    return;
  }
  spdlog::warn("the web page ended unexpectedly ({}); reloading", int(reason));
  // From the loop, not inside the engine's own signal: its process bookkeeping is
  // still winding down here.
  g_timeout_add_full(G_PRIORITY_DEFAULT, 100, [](gpointer v) -> gboolean {
    webkit_web_view_reload(WEBKIT_WEB_VIEW(v));
    return G_SOURCE_REMOVE;
  }, g_object_ref(view), g_object_unref);
}

void Application::on_load_changed(WebKitWebView *, WebKitLoadEvent event, gpointer self) {
  // A new page starts with nothing held: what the last one opened is released.
  if (event == WEBKIT_LOAD_COMMITTED) {
    static_cast<Application *>(self)->bridge_.page_changed();
    if (auto released = resource_table().release_all())
      spdlog::info("released {} files and watches of the previous page", released);
  }
}

gboolean Application::on_permission_request(WebKitWebView *view, WebKitPermissionRequest *request, gpointer) {
  // The application's own pages may locate the user and notify; nothing else is
  // granted, and other pages get nothing.
  const char *uri = webkit_web_view_get_uri(view);
  bool local = uri && is_local_origin_uri(uri);
  if (local && (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request) || WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)))
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
  return TRUE;
}

void Application::on_window_destroy(GtkWidget *, gpointer self) {
  auto *app = static_cast<Application *>(self);
  app->bridge_.set_view(nullptr);
  app->port_.detach();
  app->window_ = nullptr;
  app->view_ = nullptr;
  app->exit_code_ = 0;
  gtk_main_quit();
}

void Application::on_automation_started(WebKitWebContext *, WebKitAutomationSession *session, gpointer self) {
  auto *app = static_cast<Application *>(self);
  WebKitApplicationInfo *info = webkit_application_info_new();
  webkit_application_info_set_name(info, app->context_.package.name.c_str());
  const auto &v = app->context_.package.version;
  webkit_application_info_set_version(info, guint64(v.major), guint64(v.minor), guint64(v.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), app);
}

WebKitWebView *Application::on_automation_create_view(WebKitAutomationSession *, gpointer self) {
  auto *app = static_cast<Application *>(self);
  std::string error;
  if (!app->create_main_window(error)) {
    spdlog::error("automation: {}", error);
    return nullptr;
  }
  return app->view_;
}

}  // namespace

std::variant<int, RunError> ApplicationBuilder::run(AppContext context) {
  // Lives until the process ends: worker threads of the operation sets (file
  // watches) may still reach its port while the process winds down.
  auto *app = new Application(std::move(context), *options_);
  if (auto error = app->build()) return *error;
  return app->run_loop();
}

}  // namespace quorvant::host
