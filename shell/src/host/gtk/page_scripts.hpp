// The scripts the shell puts into its pages, each a function expression of its own .js
// file beside this one, embedded at build time as NUL-terminated text.
#pragma once

extern "C" {
extern const char quorvant_page_bridge_js[];    // page_bridge.js: window.__quorvant
extern const char quorvant_page_settings_js[];  // page_settings.js: window.__quorvantSettings
}
