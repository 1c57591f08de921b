// Where a download goes: a plain file name in the download folder that no file
// (and no download still running) has yet.
#pragma once

#include <functional>
#include <string>

namespace quorvant::host {

// A suggested name reduced to one plain file name: the part after the last "/" or
// "\", control characters dropped, "" / "." / ".." replaced by "download".
std::string plain_file_name(const std::string &suggested);

// folder + "/" + the first of "name.ext", "name (1).ext", "name (2).ext", ... for
// which `taken` is false. The extension is the part after the last "." (a leading
// dot does not count).
std::string unique_download_path(const std::string &folder, const std::string &suggested,
                                 const std::function<bool(const std::string &)> &taken);

// `taken` for files: true when anything (even a dangling link) has that path.
bool path_is_taken(const std::string &path);

}  // namespace quorvant::host
