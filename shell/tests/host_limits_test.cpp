// The host's bounds against a hostile or careless page: resources held, sizes read,
// nesting of arguments, and the one-time move of the application's folders.
#include "acl_test_support.hpp"
#include "embedded_asset_table.hpp"
#include "host/app_folders.hpp"
#include "host/fs_ops.hpp"
#include "host/page_policy.hpp"
#include "host/reload_guard.hpp"
#include "host/resources.hpp"
#include "host/scopes.hpp"
#include "lib/json_encoding.hpp"

namespace {

using namespace acl_test;

class host_limits : public ::testing::Test {
 protected:
  void SetUp() override { quorvant::host::resource_table().release_all(); }
  void TearDown() override { quorvant::host::resource_table().release_all(); }
  Answer fs(const std::string &operation, json args) { return call(port, "plugin:fs|" + operation, std::move(args)); }
  static json in_cache() { return {{"baseDir", "AppCache"}}; }
  TempHome home;
  RecordingPort port;
};

TEST_F(host_limits, APageHoldsABoundedNumberOfResourcesUntilItsNextLoad) {
  write_text(home.cache() / "f.txt", "a\nb\n");
  fs::create_directories(home.cache() / "w");
  // Each kind of resource counts against the same bound.
  const std::pair<const char *, json> kinds[] = {
      {"open", {{"path", "f.txt"}, {"options", in_cache()}}},
      {"create", {{"path", "c.txt"}, {"options", in_cache()}}},
      {"read_text_file_lines", {{"path", "f.txt"}, {"options", in_cache()}}},
      {"watch", {{"paths", {"w"}}, {"options", in_cache()}}},
  };
  for (const auto &[operation, args] : kinds) {
    SCOPED_TRACE(operation);
    for (std::size_t i = 0; i < quorvant::host::kMaxResources; ++i) ASSERT_TRUE(fs(operation, args).ok) << i;
    auto refused = fs(operation, args);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.text(), "too many open files, line readers and watches (at most 256): close some first");
    EXPECT_EQ(quorvant::host::resource_table().release_all(), quorvant::host::kMaxResources);
    EXPECT_TRUE(fs(operation, args).ok);  // the next page starts with none
    quorvant::host::resource_table().release_all();
  }
  // Too many paths in one watch.
  json many = json::array();
  for (int i = 0; i < 65; ++i) many.push_back("w");
  EXPECT_EQ(fs("watch", {{"paths", many}, {"options", in_cache()}}).text(), "watch: at most 64 paths at a time");
}

TEST_F(host_limits, ReadsAreBoundedByWhatTheFileHas) {
  write_text(home.cache() / "small.bin", "0123456789");
  auto rid = fs("open", {{"path", "small.bin"}, {"options", in_cache()}});
  ASSERT_TRUE(rid.ok) << rid.text();
  auto read = fs("read", {{"rid", rid.value}, {"len", 1000000000}});  // 1e9: no gigabyte buffer
  EXPECT_EQ(read.value, base64("0123456789"));
  EXPECT_EQ(fs("read", {{"rid", rid.value}, {"len", 1000000000}}).value, "");
  // A whole-file read of a file larger than 256 MiB is refused (sparse: no disk used).
  {
    std::ofstream big(home.cache() / "big.bin");
    big.seekp((257ll << 20) - 1);
    big.put('x');
  }
  auto whole = fs("read_file", {{"path", "big.bin"}, {"options", in_cache()}});
  EXPECT_FALSE(whole.ok);
  EXPECT_NE(whole.text().find("larger than 256 MiB; read it in parts with open and read"), std::string::npos)
      << whole.text();
}

TEST(host_json, NestingIsBoundedBeforeParsing) {
  using quorvant::json_depth_within;
  const struct {
    std::string text;
    bool within;
  } cases[] = {
      {std::string(512, '[') + std::string(512, ']'), true},
      {std::string(513, '[') + std::string(513, ']'), false},
      {std::string(100000, '['), false},
      {"{\"a\":" + std::string(600, '{'), false},
      {"\"" + std::string(1000, '[') + "\"", true},             // inside a string
      {"[\"\\\"" + std::string(1000, '{') + "\"]", true},       // after an escaped quote
      {"{\"paths\":[\"a\",\"b\"],\"options\":{\"x\":[1,[2]]}}", true},
      {std::string(600, ']'), true},                            // not JSON, but not deep either
  };
  for (const auto &c : cases) EXPECT_EQ(json_depth_within(c.text), c.within) << c.text.substr(0, 40);
  // The header of a byte body is held to the same bound.
  const std::string header = "{\"x\":" + std::string(600, '[') + std::string(600, ']') + "}";
  quorvant::Bytes body(4 + header.size());
  body[0] = std::uint8_t(header.size() & 0xff);
  body[1] = std::uint8_t(header.size() >> 8);
  std::copy(header.begin(), header.end(), body.begin() + 4);
  std::size_t offset = 0;
  EXPECT_THROW(quorvant::host::split_framed_body(body, offset), std::runtime_error);
}

TEST(host_policy, PagesMayRunOnlyTheirOwnScripts) {
  using quorvant::host::inline_script_hashes;
  // SHA-256 of "alert(1)", in the policy's form.
  const std::string alert = "'sha256-bhHHL3z2vDgxUt0W3dWQOrprscmda2Y5pLsLg4GF+pI='";
  EXPECT_EQ(inline_script_hashes("<p><SCRIPT>alert(1)</script><script src=\"/x.js\"></script>"),
            std::vector<std::string>{alert});
  EXPECT_TRUE(inline_script_hashes("<p>no scripts</p><script").empty());

  const quorvant::ScriptHash hashes[] = {{quorvant::ScriptHashKind::script, "'sha256-AAAA'"}};
  quorvant::EmbeddedAssetTable table;
  table.script_hashes = hashes;
  const std::string policy =
      quorvant::host::page_security_policy(table, "/index.html", "<script>alert(1)</script>", "https://editor.example");
  EXPECT_EQ(policy, "script-src 'self' 'wasm-unsafe-eval' 'sha256-AAAA' " + alert +
                        " https://editor.example; worker-src 'self' blob:; object-src 'none'; base-uri 'none'");
  // Anything but a plain origin stays out of the header.
  for (const char *origin : {"https://a.example; script-src *", "javascript:x", "https://a b"})
    EXPECT_EQ(quorvant::host::page_security_policy(table, "/index.html", "", origin).find(origin), std::string::npos);
}

TEST(host_reloads, APageThatCrashesOnEveryLoadIsReloadedOnlyAFewTimesInARow) {
  quorvant::host::ReloadGuard guard;
  const std::int64_t second = 1'000'000;
  std::int64_t now = 100 * second;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(guard.reload_after_crash(now += second)) << i;
  EXPECT_FALSE(guard.reload_after_crash(now += second));
  EXPECT_FALSE(guard.reload_after_crash(now += second));  // and it stays down
  // A page that ran for a while before crashing again is reloaded again.
  EXPECT_TRUE(guard.reload_after_crash(now += 60 * second));
  EXPECT_EQ(guard.crashes_in_row(), 1);
}

TEST(host_folders, TheApplicationFolderMovesOnceFromTheCacheToTheDataFolder) {
  TempHome home;
  using namespace quorvant::host;
  const fs::path former = former_app_cache_folder(), folder = app_cache_folder();
  write_text(former / "varnel_saveFile/pending/photo.jpg", "not uploaded yet");
  write_text(folder / "webview/storage.db", "page storage");  // where the web view kept it before
  std::string error;
  ASSERT_TRUE(move_app_folders_into_place(error)) << error;
  EXPECT_EQ(read_text(folder / "varnel_saveFile/pending/photo.jpg"), "not uploaded yet");
  EXPECT_EQ(read_text(fs::path(webview_data_folder()) / "storage.db"), "page storage");
  EXPECT_FALSE(fs::exists(former));
  EXPECT_FALSE(fs::exists(folder / "webview"));
  // Once: a later cache folder is left alone, and nothing in place is replaced.
  write_text(former / "late.txt", "late");
  ASSERT_TRUE(move_app_folders_into_place(error)) << error;
  EXPECT_TRUE(fs::exists(former / "late.txt"));
  EXPECT_TRUE(fs::exists(folder / "varnel_saveFile/pending/photo.jpg"));
}

TEST(host_paths, CanonicalFormsOfLongPathsAndTheirBounds) {
  TempHome home;
  using quorvant::host::canonical_path;
  fs::create_directories(home.cache() / "a/b");
  fs::create_directory_symlink(home.cache() / "a", home.cache() / "to-a");
  std::string deep = (home.cache() / "to-a").string();
  for (int i = 0; i < 1000; ++i) deep += "/d";
  EXPECT_EQ(canonical_path(deep), (home.cache() / "a").string() + deep.substr((home.cache() / "to-a").string().size()));
  EXPECT_EQ(canonical_path((home.cache() / "to-a/./b/../b").string()), (home.cache() / "a/b").string());
  EXPECT_EQ(canonical_path((home.cache() / "to-a").string(), false), (home.cache() / "to-a").string());
  EXPECT_FALSE(quorvant::host::canonical_path("/" + std::string(5000, 'a')));
  EXPECT_FALSE(quorvant::host::canonical_path(std::string("/tmp/a\0b", 8)));
}

}  // namespace
