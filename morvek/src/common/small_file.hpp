// Reading a file named by outside input: only a regular file, never more than a cap,
// and never waiting (a FIFO or a device named as a key or a tile must not block or fill
// memory).
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace morvek {

// The whole content of the regular file `file`; throws Failure("<what> ...") when it is
// missing, not a regular file, unreadable, or larger than `cap` bytes.
std::string read_small_file(const std::filesystem::path &file, std::size_t cap, const char *what);

}  // namespace morvek
