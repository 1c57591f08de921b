// With nothing chosen, the library is found by its bare name in the executable's
// own folder, as the shipped program finds it.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "command_client.hpp"
#include "interface/native_library.hpp"

namespace quorvant {
namespace {

std::string folder_of(const std::string &path) { return path.substr(0, path.rfind('/')); }

TEST(LibraryLookup, FindsTheLibraryBesideTheExecutable) {
  auto reply = test::call("delete_file", nlohmann::json{{"szObjectName", "o"}});
  EXPECT_TRUE(reply.ok) << reply.text;

  const auto &library = native_library();
  ASSERT_NE(library.handle, nullptr) << library.error;
  Dl_info info{};
  ASSERT_NE(::dladdr(entry_lookup(library.handle, "delete_file"), &info), 0);
  char self[PATH_MAX];
  const auto length = ::readlink("/proc/self/exe", self, sizeof self);
  ASSERT_GT(length, 0);
  char resolved[PATH_MAX];
  ASSERT_NE(::realpath(info.dli_fname, resolved), nullptr);
  EXPECT_EQ(folder_of(resolved), folder_of(std::string(self, static_cast<std::size_t>(length))));
}

}  // namespace
}  // namespace quorvant
