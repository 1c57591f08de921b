// Everything the shell is built from, fixed at build time and assembled once at
// start-up by build_context. Read-only after hand-over; shared without locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "embedded_asset_table.hpp"

namespace quorvant {

// The application's identity: the one source the context and the host's own
// operations (the app set, the per-user folders) both read.
inline constexpr const char *app_product_name = "Quorvant";
inline constexpr const char *app_version_text = "1.1.3";
inline constexpr const char *app_identifier = "com.varnel.app";

// Provided by the access-control module; the context only carries a reference.
struct AccessControlTable;

struct SemanticVersion {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release;  // empty: none
  std::string build;        // empty: none
};

// "1.2.3", optionally with "-pre" and "+build"; nothing when it is not one.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

struct DevServerAddress {
  std::string scheme, host;
  std::uint16_t port = 0;
};
std::optional<DevServerAddress> parse_dev_server_address(std::string_view text);

struct LogicalSize {
  int width = 0, height = 0;
};

struct WindowDefinition {
  std::string label;       // "main"
  bool create = true;      // created at start-up
  std::string url;         // start page, relative to the local origin
  std::string title;
  LogicalSize inner_size;
  std::optional<LogicalSize> min_inner_size;
  std::optional<LogicalSize> max_inner_size;
  bool center = false;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool fullscreen = false, maximized = false;
  bool visible = true, focus = true;
  bool decorations = true, shadow = true;
  bool transparent = false;
  bool always_on_top = false, always_on_bottom = false, visible_on_all_workspaces = false;
  bool skip_taskbar = false;
  bool content_protected = false;
  bool drag_drop = true;
  bool zoom_hotkeys = false;
  bool incognito = false;
  bool use_https_scheme = false;
  bool javascript = true;
};

struct AppConfig {
  std::string product_name;  // window title and package name
  std::string version;
  std::string identifier;    // names the per-user application folders
  std::vector<WindowDefinition> windows;
  std::string frontend_dist;   // build setting: the web UI folder that was embedded
  DevServerAddress dev_url;    // build setting of development runs; never loaded
  std::vector<std::string> bundle_icons;
  std::optional<std::string> content_security_policy;  // none
};

struct PackageDetails {
  std::string name;
  SemanticVersion version;
  std::string_view authors;
  std::string_view description;
  std::string_view short_name;
};

inline constexpr std::size_t window_icon_width = 32;
inline constexpr std::size_t window_icon_size = window_icon_width * window_icon_width * 4;

// The 32 x 32 RGBA pixels of the window icon, rows top to bottom (generated from
// icons/32x32.png at build time).
std::span<const std::uint8_t, window_icon_size> window_icon_pixels();

struct AppContext {
  AppConfig config;
  PackageDetails package;
  std::span<const std::uint8_t, window_icon_size> window_icon;
  const EmbeddedAssetTable *assets = nullptr;
  const AccessControlTable *access_control = nullptr;  // wired by the access-control module

  const WindowDefinition *window(std::string_view label) const;
};

AppContext build_context();

}  // namespace quorvant
