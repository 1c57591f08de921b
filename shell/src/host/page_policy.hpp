// The content-security policy of the application's own pages. Only the web UI's own
// scripts may run with the bridge: script-src 'self' with the asset table's script
// hashes and the hashes of the page's inline scripts (the start script of each page
// shell), plus the online editor's origin when one is configured. WebAssembly and
// workers made from blobs (the map) stay possible; plugins and <base> do not.
// Images, styles and connections are left open (tiles, services).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "embedded_asset_table.hpp"

namespace quorvant::host {

// "'sha256-<base64>'" of each inline <script> (one without src) of an HTML text.
std::vector<std::string> inline_script_hashes(std::string_view html);

// The policy for one HTML page of the table.
std::string page_security_policy(const EmbeddedAssetTable &table, std::string_view html_key, std::string_view html,
                                 std::string_view editor_origin);

}  // namespace quorvant::host
