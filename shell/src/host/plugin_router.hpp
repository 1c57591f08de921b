// The host's built-in operation sets, called by the page as "plugin:<set>|<operation>"
// through the same bridge as the application's commands. Every call is checked
// against the access-control table before it runs.
//
// Order of refusals:
//   not granted (unknown key, other window, page of another origin)
//       → "Command plugin:<set>|<operation> not allowed by ACL"
//   granted, but the set has no handler (dialog) → "plugin <set> not found"
//   then the operation's own argument and scope checks (texts below).
// Success resolves the page's promise with the answer shown after "→"; a failure
// rejects it with a text. Arguments are one JSON object of named values.
//
// ---- path (no disk access; POSIX paths; trailing "/" dropped by normalisation) ----
//   resolve_directory {directory: "AppCache"|"Download", path?: string} → string
//       the canonical folder ($XDG_CACHE_HOME/com.varnel.app, the download folder),
//       joined with `path` when given. Other names fail "unknown directory: <name>".
//   join        {paths: string[]}            → string  (joined, normalised; [] → ".")
//   normalize   {path}                        → string  ("." and ".." folded; "" → ".")
//   resolve     {paths: string[]}             → string  (absolute, normalised)
//   basename    {path, ext?: string}          → string  (ext, e.g. ".png", cut off)
//   dirname     {path}                        → string  ("a" → ".", "/a" → "/")
//   extname     {path}                        → string  without the dot ("a.png" → "png";
//                                                       "" when there is none)
//   is_absolute {path}                        → bool
//
// ---- fs ----
// `path` arguments: absolute text, a "file:" URL, or a path relative to
// options.baseDir ("AppCache" | "Download"; copy_file/rename use
// options.fromPathBaseDir/toPathBaseDir and oldPathBaseDir/newPathBaseDir).
// A ".." component fails "cannot traverse directory, rewrite the path without the
// use of `../`"; a path outside the cache and download folders (after symbolic
// links are resolved), or relative without baseDir, fails "forbidden path: <path>".
// OS failures read "<operation> <path>: <system text>".
//   mkdir       {path, options?: {baseDir?, recursive?: false, mode?}}   → null
//               recursive creates the parents and accepts an existing folder.
//   write_file  {path, data, options?: {baseDir?, append?: false, create?: true,
//               createNew?: false, mode?}}                              → null
//               data: base64 text, or an array of byte values. Or a raw byte body:
//               4 bytes little-endian N, N bytes of UTF-8 JSON {path, options}, then
//               the file's bytes. Replaces the file unless append.
//   write_text_file {path, data: string, options? as write_file}      → null
//   read_file   {path, options?: {baseDir?}}                           → base64 text
//   read_text_file {path, options?}                                    → string (UTF-8)
//   read_text_file_lines {path, options?}                              → rid
//   read_text_file_lines_next {rid}  → string (one line, without its line break),
//               or null at the end (which closes the reader)
//   exists      {path, options?}                                       → bool
//   read_dir    {path, options?} → [{name, isFile, isDirectory, isSymlink}] sorted by
//               name; the flags describe the entry itself (a link is only isSymlink)
//   remove      {path, options?: {baseDir?, recursive?: false}}        → null
//               a file, an empty folder, or (recursive) a folder tree; a link is
//               removed as a link
//   copy_file   {fromPath, toPath, options?}                           → null
//   rename      {oldPath, newPath, options?}                           → null
//   stat / lstat {path, options?} → FileInfo; lstat describes a link itself
//   truncate    {path, len?: 0, options?}                              → null
//   create      {path, options?: {baseDir?}}  → rid (read+write, created or emptied)
//   open        {path, options?: {baseDir?, read?, write?, append?, truncate?, create?,
//               createNew?, mode?}} → rid (read only when no flag is given; create
//               only when create or createNew is set)
//   read        {rid, len?: 65536} → base64 text of up to len bytes ("" at the end);
//               never more than the file has left, nor 64 MiB
// read_file / read_text_file take files of up to 256 MiB. Paths with a NUL byte or
// longer than 4096 bytes fail "invalid path: ...". A page holds at most 256 open
// files, line readers and watches; all are released when the next page loads.
//   write       {rid, data} → number of bytes written (data as in write_file)
//   seek        {rid, offset, whence: 0 start | 1 current | 2 end} → new position
//   fstat       {rid} → FileInfo;   ftruncate {rid, len?: 0} → null
//   watch       {paths: string[] (at most 64), options?: {baseDir?, recursive?: false}} → rid
//               each change: HostPort::emit_event("fs-watch",
//               {rid, type: "create"|"modify"|"remove"|"rename"|"attributes", paths})
//   unwatch     {rid} → null
// FileInfo: {isFile, isDirectory, isSymlink, size, mtime, atime (ms since the epoch),
//   birthtime: null, readonly, mode, dev, ino, nlink, uid, gid, rdev, blksize, blocks}
//
// ---- resources ----
//   close {rid} → null  (open files, line readers, watches); unknown rid fails
//
// ---- opener (launches through GIO with an argument vector; `with` is always refused
//      since no scope entry names a program) ----
//   open_path {path, with?} → null   only $APPCACHE/**/*.exe (".exe" in any case);
//       else "Not allowed to open path <path>" [+ " with <with>"]
//   open_url  {url, with?}  → null   mailto:, tel:, http://, https:// only;
//       else "Not allowed to open url <url>" [+ " with <with>"]
//   reveal_item_in_dir {path} or {paths: string[]} → null  (absolute paths, at most
//       64; each an existing item inside the fs scope whose folder is inside it
//       too, else "Not allowed to reveal path <path>"; nothing is shown then)
//
// ---- shell ----
//   open {path, with?} → null  path must match ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+
//       over its whole text, else "Scoped command argument at position 0 was found,
//       but failed regex validation <expression>"; `with` fails
//       "Not allowed to open <path> with <with>".
//
// ---- app ----  name → "Quorvant", version → "1.1.3", identifier → "com.varnel.app",
//                host_version → the web engine's version text ("2.50.1")
// ---- event ----
//   emit {event, payload?} → null (HostPort::emit_event); emit_to {target, event,
//   payload?} → null (target "main", {label: "main"}, or a glob over labels);
//   listen {event} → id (number); unlisten {event, eventId} → null. Listening
//   itself happens in the page's bridge; these only keep count.
// ---- window / webview ----  answered by HostPort::window_query (below)
// ---- image / menu / tray ----  fail "plugin:<set>|<operation> is not available:
//   this shell has no <what>" (after the access check).
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "lib/command_call.hpp"

namespace quorvant::host {

// Who is calling: the page's origin and the window's label.
struct CallOrigin {
  std::string origin;        // e.g. "quorvant://localhost"
  std::string window_label;  // "main"
  bool local = false;        // the page belongs to the application's local origin
};

// What the operations need from the GTK side. Every method has a default, so the
// GTK host and the operation sets can grow independently.
class HostPort {
 public:
  virtual ~HostPort() = default;
  // Facts about the window / web view for the window and webview sets (main thread).
  // `operation` is the granted operation name; the answer is the value the page
  // receives, except that an object whose only key is "error" fails the call with
  // that text. Expected answers (physical pixels):
  //   inner_size, outer_size, webview_size → {width, height};
  //   inner_position, outer_position, webview_position, cursor_position → {x, y};
  //   scale_factor → number; title → string; theme → "light" | "dark" | null;
  //   is_* → bool; current_monitor, primary_monitor, monitor_from_point {x, y}
  //   → {name, size: {width, height}, position: {x, y}, scaleFactor} or null;
  //   available_monitors → [monitor]; get_all_windows → ["main"];
  //   get_all_webviews → [{label, windowLabel}]; internal_toggle_maximize,
  //   internal_toggle_devtools → null.
  // The default refuses.
  virtual nlohmann::json window_query(const std::string &operation, const nlohmann::json &args);
  // Opens a URI (http:, mailto:, tel:, file:) with the system's default program.
  // The default goes through the process launcher (GIO; see launcher.hpp) — the
  // GTK host need not override it.
  virtual bool launch_default(const std::string &uri, std::string &error);
  // Shows a file in the system's file manager. Default: the process launcher.
  virtual bool reveal_item(const std::string &path, std::string &error);
  // Sends an event to the page (file watches, event|emit). The default drops it.
  virtual void emit_event(const std::string &event, const nlohmann::json &payload);
};

// Returns false when the name is not a "plugin:" key (the caller then tries the
// application's commands). Otherwise answers the call (now or later, from any
// thread), having moved its payload away, and returns true. Called on the main thread; blocking file work runs on
// worker threads. The port must outlive the watches started through it.
bool handle_plugin_call(const CallOrigin &origin, CommandCall &call, HostPort &port);

// The page script that routes external links to the opener and "open" sets: one
// bubble-phase click listener (after the page's own handlers), to be injected at document start in every frame's
// top document. It looks up window.__quorvant.invoke at click time.
const char *link_interception_script();

}  // namespace quorvant::host
