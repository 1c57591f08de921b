// Hands files and URLs to the system's programs. Always an argument vector through
// GIO (the default handler of a URI), never a shell command line.
#pragma once

#include <memory>
#include <string>

namespace quorvant::host {

class Launcher {
 public:
  virtual ~Launcher() = default;
  // Opens a URI (http:, mailto:, file:, ...) with its default program.
  virtual bool open_uri(const std::string &uri, std::string &error) = 0;
  // Shows a file in the file manager, selected when the file manager can.
  virtual bool reveal(const std::string &path, std::string &error) = 0;
};

// The launcher the host uses (GIO unless replaced). Main thread.
Launcher &process_launcher();
// Replaces it; call before the window opens.
void set_process_launcher(std::unique_ptr<Launcher> launcher);

std::unique_ptr<Launcher> make_gio_launcher();
// Launches nothing: appends one JSON line per request to `log_file`
// ({"action":"open_uri"|"reveal","target":...}) and reports success. For the
// automation build's end-to-end tests.
std::unique_ptr<Launcher> make_recording_launcher(std::string log_file);

}  // namespace quorvant::host
