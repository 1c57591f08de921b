/*
 * Moves the web view's storage out of the page's folder first and the former cache folder into
 * that place second, an order that matters because a move is skipped while its target exists.
 */
#include "host/app_folders.hpp"

#include <filesystem>
#include <system_error>

#include "host/app_identity.hpp"
#include "host/scopes.hpp"

namespace quorvant::host {

namespace fs = std::filesystem;

namespace {

// rename, or copy and remove when the two places are on different file systems.
bool move_folder(const fs::path &from, const fs::path &to, std::string &error) {
  std::error_code code;
  if (!fs::is_directory(fs::symlink_status(from, code)) || fs::exists(fs::symlink_status(to, code))) return true;
  // An error here is not read: the rename below overwrites `code` and fails itself if the parent
  // is missing.
  fs::create_directories(to.parent_path(), code);
  fs::rename(from, to, code);
  if (!code) return true;
  if (code != std::errc::cross_device_link) {
    error = "cannot move " + from.string() + " to " + to.string() + ": " + code.message();
    return false;
  }
  // The copy grows under a side name and takes the real one only when complete, since a
  // half-filled target would make the next start skip the move.
  const fs::path partial = to.string() + ".moving";
  fs::remove_all(partial, code);
  fs::copy(from, partial, fs::copy_options::recursive | fs::copy_options::copy_symlinks, code);
  if (!code) fs::rename(partial, to, code);
  if (code) {
    fs::remove_all(partial, code);
    error = "cannot copy " + from.string() + " to " + to.string();
    return false;
  }
  fs::remove_all(from, code);
  return true;
}

}  // namespace

std::string webview_data_folder() { return app_cache_folder() + "-webview"; }

bool move_app_folders_into_place(std::string &error) {
  const fs::path folder = app_cache_folder();
  std::error_code code;
  if (!move_folder(folder / "webview", webview_data_folder(), error)) return false;
  fs::remove(folder, code);  // only when nothing else is in it
  return move_folder(former_app_cache_folder(), folder, error);
}

}  // namespace quorvant::host
