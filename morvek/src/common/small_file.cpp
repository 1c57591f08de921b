#include "common/small_file.hpp"

#include "boundary.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace morvek {

std::string read_small_file(const std::filesystem::path &file, std::size_t cap, const char *what) {
  const std::string name = std::string(what) + " " + file.string();
  // Non-blocking, so opening a FIFO returns at once; the type check below refuses it.
  int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) throw Failure("cannot read " + name);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) throw Failure(name + " is not a regular file");
  if (static_cast<unsigned long long>(st.st_size) > cap) throw Failure(name + " is larger than " + std::to_string(cap) + " bytes");
  // The size is read as it goes, not trusted from the file system: some files (under
  // /proc) report none.
  std::string bytes;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Failure("cannot read " + name);
    if (n == 0) break;
    if (bytes.size() + static_cast<std::size_t>(n) > cap)
      throw Failure(name + " is larger than " + std::to_string(cap) + " bytes");
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  return bytes;
}

}  // namespace morvek
