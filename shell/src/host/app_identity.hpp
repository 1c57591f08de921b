// The application's identity as the host's own operations report it (the app set,
// the folder names), taken from the context's constants so the operation sets need
// no application context to answer.
#pragma once

#include "app_context.hpp"

namespace quorvant::host {

inline constexpr const char *kAppName = app_product_name;
inline constexpr const char *kAppVersion = app_version_text;
inline constexpr const char *kAppIdentifier = app_identifier;

}  // namespace quorvant::host
