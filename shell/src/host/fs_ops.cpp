/*
 * Carries out the page's file operations, chosen by name, with JSON arguments and sometimes a raw
 * byte body. Operations on paths first pass each path through the scope check, then make the
 * system calls and turn the outcome into JSON. Opening a file or a line reader instead stores an
 * object in the shared resource table and answers with its id; later reads, writes and seeks find
 * the object by that id and lock it while they work. Failures are thrown as runtime errors that
 * name the operation and the path or id.
 */
#include "host/fs_ops.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include "host/resources.hpp"
#include "lib/json_encoding.hpp"

namespace quorvant::host {

using nlohmann::json;

namespace {

// Takes the error number as a value, so the descriptors closed while the exception unwinds cannot
// change what is reported.
[[noreturn]] void os_failure(const std::string &operation, const std::string &path, int error) {
  throw std::runtime_error(operation + " " + path + ": " + std::strerror(error));
}

// Hands out a reference into `args`, or to one shared empty object, so callers look options up
// without first asking whether there are any. `args` must outlive the result.
const json &options_of(const json &args) {
  static const json empty = json::object();
  auto found = args.find("options");
  return found != args.end() && found->is_object() ? *found : empty;
}

std::string text_arg(const json &args, const char *key, const std::string &operation) {
  auto found = args.find(key);
  if (found == args.end() || !found->is_string())
    throw std::runtime_error(operation + ": missing text argument " + key);
  return found->get<std::string>();
}

// Like text_arg but without the copy, which matters for the text of a whole file. The reference is
// good only as long as `args` is.
const std::string &text_arg_ref(const json &args, const char *key, const std::string &operation) {
  auto found = args.find(key);
  if (found == args.end() || !found->is_string())
    throw std::runtime_error(operation + ": missing text argument " + key);
  return found->get_ref<const std::string &>();
}

std::string optional_text(const json &object, const char *key) {
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// A value of another type counts as absent: the text "true" yields the fallback, not true.
bool flag(const json &object, const char *key, bool fallback) {
  auto found = object.find(key);
  return found != object.end() && found->is_boolean() ? found->get<bool>() : fallback;
}

std::uint32_t rid_arg(const json &args, const std::string &operation) {
  auto found = args.find("rid");
  if (found == args.end() || !found->is_number_integer() || found->get<std::int64_t>() < 0)
    throw std::runtime_error(operation + ": missing resource id rid");
  return found->get<std::uint32_t>();
}

// Only JSON integers are taken; a missing value, a text or 1.5 yields the fallback without a
// failure.
std::int64_t number_arg(const json &args, const char *key, std::int64_t fallback) {
  auto found = args.find(key);
  return found != args.end() && found->is_number_integer() ? found->get<std::int64_t>() : fallback;
}

std::string base64(const Bytes &bytes) {
  gchar *text = g_base64_encode(bytes.data(), bytes.size());
  std::string result(text);
  g_free(text);
  return result;
}

// `data` as base64 text or as an array of byte values.
Bytes data_arg(const json &args, const std::string &operation) {
  // Text is always read as base64 here; plain text goes through write_text_file, which does not
  // call this.
  auto found = args.find("data");
  if (found != args.end() && found->is_string()) {
    gsize length = 0;
    guchar *decoded = g_base64_decode(found->get_ref<const std::string &>().c_str(), &length);
    Bytes bytes(decoded, decoded + length);
    g_free(decoded);
    return bytes;
  }
  if (found != args.end() && found->is_array()) {
    Bytes bytes;
    bytes.reserve(found->size());
    for (const auto &value : *found) {
      // Checked before the narrowing below, which would quietly turn 256 into 0.
      if (!value.is_number_integer() || value.get<std::int64_t>() < 0 || value.get<std::int64_t>() > 255)
        throw std::runtime_error(operation + ": data holds a value that is not a byte");
      bytes.push_back(static_cast<std::uint8_t>(value.get<std::int64_t>()));
    }
    return bytes;
  }
  throw std::runtime_error(operation + ": missing data (base64 text or an array of bytes)");
}

// Replaces invalid sequences instead of failing, because file names and contents may hold any
// bytes while nlohmann's default dump throws on text that is not UTF-8.
std::string valid_utf8(const char *data, std::size_t size) {
  gchar *text = g_utf8_make_valid(data, static_cast<gssize>(size));
  std::string result(text);
  g_free(text);
  return result;
}

// Owns a descriptor for one scope, so it is closed on the normal way out and when os_failure
// throws. Copying is disabled because two owners would close the same number twice.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd &) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// An open file as the resource table keeps it. Its descriptor closes when the last shared pointer
// goes, so removing the id during a read does not close the file under that read. The mutex is
// held for a whole operation, since all users of the id share one file position.
class OpenFile : public Resource {
 public:
  explicit OpenFile(int fd) : fd(fd) {}
  ~OpenFile() override { ::close(fd); }
  std::mutex mutex;
  const int fd;
};

// A buffered stream for reading line by line. fclose also closes the descriptor it was made from,
// so nobody else may close that one.
class LineReader : public Resource {
 public:
  explicit LineReader(FILE *file) : file(file) {}
  ~LineReader() override { std::fclose(file); }
  std::mutex mutex;
  FILE *const file;
};

// Returns only when everything is written, and throws otherwise. write may accept less than it is
// given: if it takes 4 of 10 bytes, the next round starts at the fifth byte with 6 to go. An
// interrupted call is repeated.
void write_all(int fd, const std::uint8_t *data, std::size_t size, const std::string &operation,
               const std::string &path) {
  while (size > 0) {
    ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      os_failure(operation, path, errno);
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

// Whole-file reads answer in one message; larger files are read in parts (open, read).
constexpr std::size_t kMaxWholeRead = 256u << 20;
// One fs|read answers at most this much, and never more than the file has left.
constexpr std::size_t kMaxPartRead = 64u << 20;

// The limit in the message comes from the constant: 256 << 20 bytes shifted back by 20 gives 256.
[[noreturn]] void too_large(const std::string &operation, const std::string &path) {
  throw std::runtime_error(operation + " " + path + ": larger than " + std::to_string(kMaxWholeRead >> 20) +
                           " MiB; read it in parts with open and read");
}

// The size from fstat serves to refuse early and to reserve memory once; it does not decide how
// much is read. The loop goes on until read reports the end.
Bytes read_all(int fd, const std::string &operation, const std::string &path) {
  Bytes bytes;
  struct stat st;
  if (fstat(fd, &st) == 0 && st.st_size > 0) {
    if (static_cast<std::uint64_t>(st.st_size) > kMaxWholeRead) too_large(operation, path);
    bytes.reserve(static_cast<std::size_t>(st.st_size));
  }
  std::uint8_t buffer[65536];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      os_failure(operation, path, errno);
    }
    if (got == 0) break;
    // Checked again for each block, since a file can grow while it is read, or report size 0 and
    // still have contents, as files under /proc do.
    if (bytes.size() + static_cast<std::size_t>(got) > kMaxWholeRead) too_large(operation, path);
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  return bytes;
}

json file_info(const struct stat &st) {
  auto ms = [](const struct timespec &t) {
    // Whole milliseconds since the epoch, the rest cut off: 12 s and 345678901 ns give 12345.
    return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
  };
  // `isSymlink` can be true only when the caller used lstat, since stat and fstat describe the
  // target. `readonly` reflects the owner's write bit alone, not whether this process may write.
  // struct stat has no creation time, hence the null.
  return {{"isFile", S_ISREG(st.st_mode)},
          {"isDirectory", S_ISDIR(st.st_mode)},
          {"isSymlink", S_ISLNK(st.st_mode)},
          {"size", static_cast<std::uint64_t>(st.st_size)},
          {"mtime", ms(st.st_mtim)},
          {"atime", ms(st.st_atim)},
          {"birthtime", nullptr},
          {"readonly", (st.st_mode & S_IWUSR) == 0},
          {"mode", st.st_mode},
          {"dev", static_cast<std::uint64_t>(st.st_dev)},
          {"ino", static_cast<std::uint64_t>(st.st_ino)},
          {"nlink", static_cast<std::uint64_t>(st.st_nlink)},
          {"uid", st.st_uid},
          {"gid", st.st_gid},
          {"rdev", static_cast<std::uint64_t>(st.st_rdev)},
          {"blksize", static_cast<std::int64_t>(st.st_blksize)},
          {"blocks", static_cast<std::int64_t>(st.st_blocks)}};
}

// Flags of the write family: create (default true), createNew, append, truncate.
int write_flags(const json &options, bool default_truncate) {
  // O_NOFOLLOW makes open fail when the last component is a symbolic link, so a link put there
  // after the path was checked is not followed.
  int flags = O_CLOEXEC | O_NOFOLLOW;
  // `createNew` wins over `create`, and O_EXCL then makes open fail if the path exists.
  if (flag(options, "createNew", false))
    flags |= O_CREAT | O_EXCL;
  else if (flag(options, "create", true))
    flags |= O_CREAT;
  // `append` wins over `truncate`, so appending keeps the old contents even where truncating is
  // the default.
  if (flag(options, "append", false))
    flags |= O_APPEND;
  else if (flag(options, "truncate", default_truncate))
    flags |= O_TRUNC;
  return flags;
}

// Keeps the twelve permission bits and drops the file type, so the `mode` of a stat answer can be
// passed back: 33188 (octal 100644) becomes octal 0644. The process umask still applies when the
// file is created.
mode_t mode_of(const json &options, mode_t fallback) {
  auto found = options.find("mode");
  return found != options.end() && found->is_number_integer() && found->get<std::int64_t>() >= 0
             ? static_cast<mode_t>(found->get<std::int64_t>() & 07777)
             : fallback;
}

// Called by nftw for each entry; a result other than 0 stops the walk and becomes nftw's own
// result, which remove_op tests.
int remove_entry(const char *path, const struct stat *, int, struct FTW *) {
  return ::remove(path) == 0 ? 0 : -1;
}

// One call's name, arguments and context, as the operation functions below receive them. Only the
// name is copied; the rest are references, so an Operation must not outlive the run_fs_operation
// call that makes it.
class Operation {
 public:
  Operation(const std::string &name, const json &args, const FsContext &context)
      : name_(name), args_(args), options_(options_of(args)), context_(context) {}

  // A path argument checked against the scope.
  std::string path(const char *key = "path", const char *base_key = "baseDir",
                   bool follow_final = true) const {
    // The functions below obtain their paths here and use the returned text for the system call,
    // never the raw argument. With `follow_final` false the path is meant to name a link itself,
    // as removing, renaming and lstat need.
    return checked_fs_path(text_arg(args_, key, name_), optional_text(options_, base_key),
                           context_.scope, context_.folders, follow_final);
  }
  const json &options() const { return options_; }
  const json &args() const { return args_; }
  const std::string &name() const { return name_; }

 private:
  std::string name_;
  const json &args_;
  const json &options_;
  const FsContext &context_;
};

json mkdir_op(const Operation &op) {
  const std::string path = op.path();
  const mode_t mode = mode_of(op.options(), 0777);
  // Without `recursive`, a folder that already exists is a failure, and so is a missing parent.
  if (!flag(op.options(), "recursive", false)) {
    if (::mkdir(path.c_str(), mode) != 0) os_failure(op.name(), path, errno);
    return nullptr;
  }
  // One component at a time, so an existing non-folder on the way is reported.
  std::string prefix;
  // Starts past the leading slash. For "/a/b" the first round makes "/a" and moves `from` to 3;
  // the second finds no further slash, makes "/a/b" and sets `from` to 5, which ends the loop.
  std::size_t from = 1;
  while (from <= path.size()) {
    std::size_t slash = path.find('/', from);
    if (slash == std::string::npos) slash = path.size();
    prefix = path.substr(0, slash);
    from = slash + 1;
    if (prefix.empty()) continue;
    if (::mkdir(prefix.c_str(), mode) == 0) continue;
    // Saved because the lstat below may overwrite errno.
    int error = errno;
    struct stat st;
    // lstat rather than stat: a link in the way, even one to a folder, is not accepted as a folder
    // and is reported as ENOTDIR.
    if (error == EEXIST && lstat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    os_failure(op.name(), prefix, error == EEXIST ? ENOTDIR : error);
  }
  return nullptr;
}

json write_op(const Operation &op, ByteSpan data) {
  const std::string path = op.path();
  // With no options given this creates the file or replaces its contents; `append` adds to the end
  // instead.
  Fd file(::open(path.c_str(), O_WRONLY | write_flags(op.options(), true),
                 mode_of(op.options(), 0666)));
  if (file.fd < 0) os_failure(op.name(), path, errno);
  write_all(file.fd, data.data(), data.size(), op.name(), path);
  return nullptr;
}

Bytes read_op(const Operation &op, std::string &path) {
  path = op.path();
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (file.fd < 0) os_failure(op.name(), path, errno);
  return read_all(file.fd, op.name(), path);
}

json read_dir_op(const Operation &op) {
  const std::string path = op.path();
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) os_failure(op.name(), path, errno);
  // On success the stream owns the descriptor and closedir closes it; on failure it is still ours,
  // and errno is saved before closing it.
  DIR *dir = fdopendir(fd);
  if (!dir) {
    int error = errno;
    ::close(fd);
    os_failure(op.name(), path, error);
  }
  std::map<std::string, json> entries;  // sorted by name
  while (dirent *entry = readdir(dir)) {
    if (!std::strcmp(entry->d_name, ".") || !std::strcmp(entry->d_name, "..")) continue;
    struct stat st;
    // An entry removed since readdir returned it is left out rather than failing the whole
    // listing. Links are described as links, not as their targets.
    if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    std::string name = valid_utf8(entry->d_name, std::strlen(entry->d_name));
    entries[name] = {{"name", name},
                     {"isFile", S_ISREG(st.st_mode)},
                     {"isDirectory", S_ISDIR(st.st_mode)},
                     {"isSymlink", S_ISLNK(st.st_mode)}};
  }
  closedir(dir);
  json list = json::array();
  for (auto &[name, entry] : entries) list.push_back(std::move(entry));
  return list;
}

json remove_op(const Operation &op) {
  // The last component is not followed, so removing a link leaves its target alone.
  const std::string path = op.path("path", "baseDir", /*follow_final=*/false);
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) os_failure(op.name(), path, errno);
  // Only a real folder is walked. Without `recursive`, remove below takes a folder only when it is
  // empty. In the walk, 16 bounds the folders nftw holds open at once, not the depth, and
  // FTW_MOUNT keeps it on one file system.
  if (S_ISDIR(st.st_mode) && flag(op.options(), "recursive", false)) {
    // Depth first, links removed as links (never followed).
    if (nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT) != 0)
      os_failure(op.name(), path, errno);
    return nullptr;
  }
  if (::remove(path.c_str()) != 0) os_failure(op.name(), path, errno);
  return nullptr;
}

json copy_op(const Operation &op) {
  const std::string from = op.path("fromPath", "fromPathBaseDir");
  const std::string to = op.path("toPath", "toPathBaseDir");
  Fd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (source.fd < 0) os_failure(op.name(), from, errno);
  struct stat st;
  // Asks the opened descriptor, not the path, so the check concerns the very file that is read
  // below.
  if (fstat(source.fd, &st) != 0) os_failure(op.name(), from, errno);
  // Opening a folder for reading succeeds, so it has to be turned away here, before the target is
  // created or emptied.
  if (!S_ISREG(st.st_mode)) os_failure(op.name(), from, EINVAL);
  // A new target gets the source's permission bits, less the umask; an existing one keeps its own,
  // since open applies the mode only when it creates.
  Fd target(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                   st.st_mode & 0777));
  if (target.fd < 0) os_failure(op.name(), to, errno);
  std::uint8_t buffer[65536];
  for (;;) {
    ssize_t got = ::read(source.fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      os_failure(op.name(), from, errno);
    }
    if (got == 0) break;
    write_all(target.fd, buffer, static_cast<std::size_t>(got), op.name(), to);
  }
  return nullptr;
}

json rename_op(const Operation &op) {
  // Neither final component is followed: a link is renamed itself, and a link at the new path is
  // replaced, not its target.
  const std::string from = op.path("oldPath", "oldPathBaseDir", false);
  const std::string to = op.path("newPath", "newPathBaseDir", false);
  if (::rename(from.c_str(), to.c_str()) != 0) os_failure(op.name(), from, errno);
  return nullptr;
}

json stat_op(const Operation &op, bool follow) {
  // The path check and the system call must agree on `follow`: stat describes what a link points
  // to, lstat the link.
  const std::string path = op.path("path", "baseDir", follow);
  struct stat st;
  if ((follow ? ::stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0)
    os_failure(op.name(), path, errno);
  return file_info(st);
}

json truncate_op(const Operation &op) {
  const std::string path = op.path();
  Fd file(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
  if (file.fd < 0) os_failure(op.name(), path, errno);
  // A missing `len` empties the file; one beyond the current size extends it with zero bytes.
  if (ftruncate(file.fd, number_arg(op.args(), "len", 0)) != 0) os_failure(op.name(), path, errno);
  return nullptr;
}

// `create` opens for reading and writing and empties the file, taking only `mode` from the
// options. Otherwise the options decide, and with none the file is opened for reading only.
json open_op(const Operation &op, bool create) {
  const std::string path = op.path();
  const json &o = op.options();
  int flags = O_CLOEXEC | O_NOFOLLOW;
  if (create) {
    flags |= O_RDWR | O_CREAT | O_TRUNC;
  } else {
    const bool append = flag(o, "append", false);
    const bool write = flag(o, "write", false) || append;
    // Reading is the default only when no writing is asked for: {write} gives O_WRONLY, {read,
    // write} gives O_RDWR, and {append} counts as writing.
    const bool read = flag(o, "read", !write);
    flags |= read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
    if (write) flags |= write_flags(o, false);
    // write_flags creates by default, but an open must ask for it, so {write} alone fails on a
    // missing file. Without writing, the create options have no effect.
    if (write && !flag(o, "create", false) && !flag(o, "createNew", false)) flags &= ~O_CREAT;
  }
  int fd = ::open(path.c_str(), flags, mode_of(o, 0666));
  if (fd < 0) os_failure(op.name(), path, errno);
  // From here the descriptor belongs to the OpenFile, and the page gets only its id.
  return resource_table().add(std::make_shared<OpenFile>(fd));
}

// Finds the file behind `rid`, or throws. The shared pointer keeps it open for the caller even if
// the id is closed meanwhile.
std::shared_ptr<OpenFile> open_file(const Operation &op) {
  auto rid = rid_arg(op.args(), op.name());
  auto file = resource_table().get<OpenFile>(rid);
  if (!file) throw std::runtime_error(op.name() + ": resource id " + std::to_string(rid) + " is not an open file");
  return file;
}

json handle_op(const Operation &op, const ByteSpan *body) {
  const std::string &name = op.name();
  // A resource does not remember its path, so failures name the id instead.
  const std::string label = "rid " + std::to_string(rid_arg(op.args(), name));
  auto file = open_file(op);
  // Held to the end of the operation: the read below asks for the position and then reads from it,
  // and another call in between would move it.
  std::lock_guard lock(file->mutex);
  if (name == "read") {
    auto len = number_arg(op.args(), "len", 65536);
    if (len < 0) throw std::runtime_error("read: negative length");
    std::size_t want = std::min(static_cast<std::size_t>(len), kMaxPartRead);
    struct stat st;
    // Keeps the buffer no larger than what can come: at position 90 of a 100-byte file, a request
    // for 65536 bytes allocates 10. At the end it is 0 and the answer is an empty text. Pipes and
    // devices have no useful size, so only the part limit applies to them.
    if (fstat(file->fd, &st) == 0 && S_ISREG(st.st_mode)) {
      const off_t at = lseek(file->fd, 0, SEEK_CUR);
      const std::uint64_t left = at >= 0 && st.st_size > at ? static_cast<std::uint64_t>(st.st_size - at) : 0;
      want = static_cast<std::size_t>(std::min<std::uint64_t>(want, left));
    }
    Bytes bytes(want);
    ssize_t got;
    do got = ::read(file->fd, bytes.data(), bytes.size());
    while (got < 0 && errno == EINTR);
    if (got < 0) os_failure(name, label, errno);
    // read may deliver less than asked, and the unused tail must not be sent as data.
    bytes.resize(static_cast<std::size_t>(got));
    return base64(bytes);
  }
  if (name == "write") {
    // Declared outside the branch because `data` may point into it until the write is done.
    Bytes decoded;
    if (!body) decoded = data_arg(op.args(), name);
    const ByteSpan data = body ? *body : ByteSpan(decoded);
    write_all(file->fd, data.data(), data.size(), name, label);
    // The full size is right here, since write_all either writes everything or throws.
    return data.size();
  }
  if (name == "seek") {
    auto whence = number_arg(op.args(), "whence", 0);
    // 1 counts from the current position and 2 from the end; any other value counts from the
    // start.
    int how = whence == 1 ? SEEK_CUR : whence == 2 ? SEEK_END : SEEK_SET;
    off_t at = lseek(file->fd, number_arg(op.args(), "offset", 0), how);
    if (at < 0) os_failure(name, label, errno);
    return static_cast<std::int64_t>(at);
  }
  if (name == "fstat") {
    struct stat st;
    if (fstat(file->fd, &st) != 0) os_failure(name, label, errno);
    return file_info(st);
  }
  // ftruncate
  if (ftruncate(file->fd, number_arg(op.args(), "len", 0)) != 0) os_failure(name, label, errno);
  return nullptr;
}

// Serves both halves of reading by line: the first operation opens the file and answers with an
// id, and each later one answers with the next line, or null at the end.
json lines_op(const Operation &op) {
  if (op.name() == "read_text_file_lines") {
    const std::string path = op.path();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) os_failure(op.name(), path, errno);
    FILE *file = fdopen(fd, "r");
    if (!file) {
      int error = errno;
      ::close(fd);
      os_failure(op.name(), path, error);
    }
    return resource_table().add(std::make_shared<LineReader>(file));
  }
  auto rid = rid_arg(op.args(), op.name());
  auto reader = resource_table().get<LineReader>(rid);
  if (!reader) throw std::runtime_error(op.name() + ": resource id " + std::to_string(rid) + " is not a line reader");
  std::lock_guard lock(reader->mutex);
  char *line = nullptr;
  size_t capacity = 0;
  ssize_t got = getline(&line, &capacity, reader->file);
  // A read error ends the reader just as the end of the file does. getline may have allocated its
  // buffer even so, hence the free.
  if (got < 0) {
    std::free(line);
    // Only the table's reference goes here. `reader` still holds the object, and the lock,
    // declared after it, is released before the mutex can be destroyed.
    resource_table().remove(rid);  // the end closes the reader
    return nullptr;
  }
  std::size_t size = static_cast<std::size_t>(got);
  // Drops one line ending, so "ab\r\n" gives "ab". A blank line gives an empty text, which stays
  // distinct from the null at the end.
  if (size > 0 && line[size - 1] == '\n') --size;
  if (size > 0 && line[size - 1] == '\r') --size;
  std::string text = valid_utf8(line, size);
  std::free(line);
  return text;
}

// Must list the same names as the dispatch in run_fs_operation: one listed only here is accepted
// by is_fs_operation and then fails as not existing.
const std::set<std::string> kOperations = {
    "copy_file", "create",   "exists",         "fstat",          "ftruncate",
    "lstat",     "mkdir",    "open",           "read",           "read_dir",
    "read_file", "read_text_file", "read_text_file_lines", "read_text_file_lines_next",
    "remove",    "rename",   "seek",           "stat",           "truncate",
    "write",     "write_file", "write_text_file"};

}  // namespace

bool is_fs_operation(const std::string &operation) { return kOperations.count(operation) > 0; }

// The body is a 4-byte little-endian length, a JSON header of that length, then the data. Bytes 2
// 0 0 0 followed by "{}" give length 2 and a data offset of 6. `data_offset` is set only on
// success.
json split_framed_body(const Bytes &body, std::size_t &data_offset) {
  if (body.size() < 4) throw std::runtime_error("byte body without its header");
  std::size_t length = body[0] | (body[1] << 8) | (body[2] << 16) |
                       (static_cast<std::size_t>(body[3]) << 24);
  // Compared with the size less 4, which cannot wrap because shorter bodies were refused above.
  if (length > body.size() - 4) throw std::runtime_error("byte body with a truncated header");
  // The depth is checked on the text, before the parser builds any nested value from it.
  if (!json_depth_within(std::string_view(reinterpret_cast<const char *>(body.data()) + 4, length)))
    throw std::runtime_error("byte body whose header nests deeper than " + std::to_string(max_json_depth) + " levels");
  json header = json::parse(body.begin() + 4, body.begin() + 4 + static_cast<long>(length),
                            nullptr, /*allow_exceptions=*/false);
  // A header that does not parse comes back as a discarded value, which is no object either, so
  // both cases end here.
  if (!header.is_object()) throw std::runtime_error("byte body whose header is not a JSON object");
  data_offset = 4 + length;
  return header;
}

// False when no resource has this id, for example on a second close.
bool close_resource(std::uint32_t rid) { return resource_table().remove(rid) != nullptr; }

// `body` is null unless raw bytes came with the call; only write_file and write use it, in place
// of the `data` argument.
json run_fs_operation(const std::string &name, const json &args, const ByteSpan *body,
                      const FsContext &context) {
  const Operation op(name, args, context);
  if (name == "mkdir") return mkdir_op(op);
  if (name == "write_file") {
    if (body) return write_op(op, *body);
    const Bytes data = data_arg(args, name);
    return write_op(op, data);
  }
  if (name == "write_text_file") {
    const std::string &text = text_arg_ref(args, "data", name);
    return write_op(op, ByteSpan(reinterpret_cast<const std::uint8_t *>(text.data()), text.size()));
  }
  if (name == "read_file") {
    std::string path;
    return base64(read_op(op, path));
  }
  if (name == "read_text_file") {
    std::string path;
    Bytes bytes = read_op(op, path);
    return valid_utf8(reinterpret_cast<const char *>(bytes.data()), bytes.size());
  }
  if (name == "exists") {
    const std::string path = op.path();
    struct stat st;
    // Follows links, so a dangling one does not exist. Any stat failure, such as a folder that may
    // not be searched, also answers false rather than throwing.
    return ::stat(path.c_str(), &st) == 0;
  }
  if (name == "read_dir") return read_dir_op(op);
  if (name == "remove") return remove_op(op);
  if (name == "copy_file") return copy_op(op);
  if (name == "rename") return rename_op(op);
  if (name == "stat") return stat_op(op, true);
  if (name == "lstat") return stat_op(op, false);
  if (name == "truncate") return truncate_op(op);
  if (name == "create") return open_op(op, true);
  if (name == "open") return open_op(op, false);
  if (name == "read" || name == "write" || name == "seek" || name == "fstat" || name == "ftruncate")
    return handle_op(op, body);
  if (name == "read_text_file_lines" || name == "read_text_file_lines_next") return lines_op(op);
  throw std::runtime_error("fs operation " + name + " does not exist");
}

}  // namespace quorvant::host
