// The path set: text operations on POSIX paths, plus the two folders the page may use.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/scopes.hpp"

namespace quorvant::host {

bool is_path_operation(const std::string &operation);
// Runs one operation (no disk access beyond resolving the scope folders). Throws
// std::runtime_error with the failure text.
nlohmann::json run_path_operation(const std::string &operation, const nlohmann::json &args,
                                  const ScopeFolders &folders);

// Lexical forms, as the page sees them.
std::string normalize_path(const std::string &path);
std::string join_paths(const std::vector<std::string> &parts);

}  // namespace quorvant::host
