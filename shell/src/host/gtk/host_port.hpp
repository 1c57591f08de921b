// What the built-in operation sets may ask of the window and the web view.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "host/plugin_router.hpp"

namespace quorvant::host {

class PageBridge;

class GtkHostPort final : public HostPort {
 public:
  void attach(GtkWindow *window, WebKitWebView *view, PageBridge *bridge);
  void detach();

  nlohmann::json window_query(const std::string &operation, const nlohmann::json &args) override;
  void emit_event(const std::string &event, const nlohmann::json &payload) override;

 private:
  GtkWindow *window_ = nullptr;
  WebKitWebView *view_ = nullptr;
  PageBridge *bridge_ = nullptr;
};

}  // namespace quorvant::host
