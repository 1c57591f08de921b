// The application's identity as the host's own operations report it (the app set,
// the cache folder name). Kept beside the host so the operation sets need no
// application context to answer.
#pragma once

namespace quorvant::host {

inline constexpr const char *kAppName = "Quorvant";
inline constexpr const char *kAppVersion = "1.1.3";
inline constexpr const char *kAppIdentifier = "com.varnel.app";

}  // namespace quorvant::host
