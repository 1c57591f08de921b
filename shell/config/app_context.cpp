/*
 * Assembles the application's fixed settings into one AppContext and parses the two texts it needs
 * in structured form, the version and the development server address. build_context fills the
 * window, configuration and package details from constants, then joins them with the icon pixels,
 * the embedded assets and the access-control table. The parsers return nothing on malformed text,
 * and build_context dereferences their results unchecked, so an edited constant must still parse.
 */
#include "app_context.hpp"

#include "access_control_table.hpp"

#include <charconv>

namespace quorvant {
namespace {

constexpr std::string_view product_name = app_product_name;
constexpr std::string_view version_text = app_version_text;
constexpr std::string_view identifier = app_identifier;
constexpr std::string_view dev_server = "http://localhost:1420";

// Takes a whole decimal number: "0" passes, while "01", an empty text, a sign, trailing characters
// or a value beyond 64 bits fail.
bool parse_number(std::string_view s, std::uint64_t &out) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion v;
  // The build part is cut off before the dash is sought, because it may hold dashes itself.
  // "1.2.3-rc.1+b-7" gives build "b-7", then pre-release "rc.1", then "1.2.3".
  std::size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (v.build.empty()) return std::nullopt;
    text = text.substr(0, plus);
  }
  std::size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    v.pre_release = std::string(text.substr(dash + 1));
    if (v.pre_release.empty()) return std::nullopt;
    text = text.substr(0, dash);
  }
  std::size_t a = text.find('.');
  // Without a first dot, a + 1 would wrap round to 0, so the second search is skipped.
  std::size_t b = a == std::string_view::npos ? a : text.find('.', a + 1);
  if (b == std::string_view::npos) return std::nullopt;
  if (!parse_number(text.substr(0, a), v.major) || !parse_number(text.substr(a + 1, b - a - 1), v.minor) ||
      !parse_number(text.substr(b + 1), v.patch))
    return std::nullopt;
  return v;
}

std::optional<DevServerAddress> parse_dev_server_address(std::string_view text) {
  std::size_t sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  DevServerAddress a;
  a.scheme = std::string(text.substr(0, sep));
  std::string_view rest = text.substr(sep + 3);
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  // The last colon splits host from port, and a port is required.
  std::size_t colon = rest.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  a.host = std::string(rest.substr(0, colon));
  std::string_view port = rest.substr(colon + 1);
  // Wider than the port field, so that 65536 is rejected below instead of being cut to 0.
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) return std::nullopt;
  a.port = static_cast<std::uint16_t>(value);
  return a;
}

// The pointer refers into config.windows and lasts only while that vector is unchanged. The label
// must match exactly; null means no such window.
const WindowDefinition *AppContext::window(std::string_view label) const {
  for (const auto &w : config.windows)
    if (w.label == label) return &w;
  return nullptr;
}

AppContext build_context() {
  WindowDefinition main;
  // Must stay equal to the window pattern of the grants in the access-control table, or the window
  // loses its plugin calls.
  main.label = "main";
  main.create = true;
  main.url = "index.html";
  main.title = std::string(product_name);
  main.inner_size = {1200, 800};
  main.min_inner_size = LogicalSize{1000, 650};
  main.zoom_hotkeys = false;
  main.incognito = false;
  main.javascript = true;

  AppConfig config;
  config.product_name = std::string(product_name);
  config.version = std::string(version_text);
  config.identifier = std::string(identifier);
  config.windows.reserve(1);
  config.windows.push_back(std::move(main));
  config.frontend_dist = "../build";
  // Fixed texts: the parses cannot fail.
  config.dev_url = *parse_dev_server_address(dev_server);
  config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                         "icons/icon.ico"};

  PackageDetails package;
  package.name = std::string(product_name);
  package.version = *parse_semantic_version(version_text);
  package.authors = "you";
  package.description = "Cadastral survey of forest land";
  package.short_name = "varnel";

  // The context owns the configuration and package, but only refers to the icon, assets and access
  // table.
  return AppContext{std::move(config), std::move(package), window_icon_pixels(), &embedded_asset_table(),
                    &access_control_table()};
}

}  // namespace quorvant
