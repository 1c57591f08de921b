// The fs, path and resources operations as the page calls them, on real files in a
// temporary cache folder.
#include <thread>

#include "acl_test_support.hpp"
#include "host/download_names.hpp"

namespace {

using namespace acl_test;

class acl_fs : public ::testing::Test {
 protected:
  // Runs one fs operation as the page would. Inside the fixture, fs(...) names this method while
  // fs:: still means the filesystem namespace, because a name before :: is looked up only among
  // namespaces and types.
  Answer fs(const std::string &operation, json args) {
    return call(port, "plugin:fs|" + operation, std::move(args));
  }
  // Adds the base folder to any other options, so relative paths resolve in the cache folder; a
  // baseDir already in `extra` is overwritten.
  static json in_cache(json extra = json::object()) {
    extra["baseDir"] = "AppCache";
    return extra;
  }
  // Declared before the port, so the temporary folders are made first and outlive it.
  TempHome home;
  RecordingPort port;
};

// One continuous story: each step uses the files the earlier ones left behind, so the order
// matters.
TEST_F(acl_fs, WritesReadsListsAndRemovesFiles) {
  // mkdir is recursive and idempotent, as the update checker and the tile cache use it.
  for (int i = 0; i < 2; ++i) {
    auto made = fs("mkdir", {{"path", "varnel_saveFile/pending"}, {"options", in_cache({{"recursive", true}})}});
    ASSERT_TRUE(made.ok) << made.text();
  }
  EXPECT_TRUE(fs::is_directory(home.cache() / "varnel_saveFile" / "pending"));
  auto again = fs("mkdir", {{"path", "varnel_saveFile"}, {"options", in_cache()}});
  EXPECT_FALSE(again.ok);
  EXPECT_NE(again.text().find("File exists"), std::string::npos) << again.text();

  ASSERT_TRUE(fs("write_file", {{"path", "varnel_saveFile/pending/a.png"}, {"data", base64("PNG bytes")},
                                {"options", in_cache()}}).ok);
  ASSERT_TRUE(fs("write_file", {{"path", "varnel_saveFile/pending/b.bin"}, {"data", {0, 1, 255}},
                                {"options", in_cache()}}).ok);
  // The framed byte body: header length, JSON header, data.
  std::string header = json{{"path", "varnel_saveFile/pending/c.webp"}, {"options", in_cache()}}.dump();
  // The length takes four bytes, low byte first. The header here is 74 bytes, so the body starts
  // 74, 0, 0, 0 and the data begins at offset 78. Only the first byte is filled in, so the header
  // must stay under 256 bytes.
  quorvant::Bytes body = {static_cast<std::uint8_t>(header.size()), 0, 0, 0};
  body.insert(body.end(), header.begin(), header.end());
  for (char c : std::string("RIFF")) body.push_back(static_cast<std::uint8_t>(c));
  auto framed = call(port, "plugin:fs|write_file", body);
  ASSERT_TRUE(framed.ok) << framed.text();
  EXPECT_EQ(read_text(home.cache() / "varnel_saveFile/pending/c.webp"), "RIFF");
  EXPECT_EQ(call(port, "plugin:fs|read_file", body).text(), "plugin:fs|read_file takes a JSON object, not a byte body");

  EXPECT_EQ(fs("exists", {{"path", "varnel_saveFile/pending/a.png"}, {"options", in_cache()}}).value, true);
  EXPECT_EQ(fs("exists", {{"path", "varnel_saveFile/pending/zz.png"}, {"options", in_cache()}}).value, false);
  EXPECT_EQ(fs("read_file", {{"path", "varnel_saveFile/pending/a.png"}, {"options", in_cache()}}).value,
            base64("PNG bytes"));
  // The bytes 0, 1 and 255 come back as base64, although they were sent as an array of numbers.
  EXPECT_EQ(fs("read_file", {{"path", "varnel_saveFile/pending/b.bin"}, {"options", in_cache()}}).value,
            "AAH/");

  fs::create_directory(home.cache() / "varnel_saveFile/pending/sub");
  fs::create_symlink(home.cache() / "varnel_saveFile/pending/a.png", home.cache() / "varnel_saveFile/pending/link");
  auto listed = fs("read_dir", {{"path", "varnel_saveFile/pending"}, {"options", in_cache()}});
  ASSERT_TRUE(listed.ok) << listed.text();
  // Array comparison is order-sensitive, so the listing must be sorted by name: sub was created
  // before link but comes after it. The link reports isFile false although it points to a file,
  // because entries are described without following links.
  EXPECT_EQ(listed.value, json::parse(R"([
    {"name":"a.png","isFile":true,"isDirectory":false,"isSymlink":false},
    {"name":"b.bin","isFile":true,"isDirectory":false,"isSymlink":false},
    {"name":"c.webp","isFile":true,"isDirectory":false,"isSymlink":false},
    {"name":"link","isFile":false,"isDirectory":false,"isSymlink":true},
    {"name":"sub","isFile":false,"isDirectory":true,"isSymlink":false}])"));

  // stat follows the link: 9 is the length of "PNG bytes" in a.png. lstat below describes the link
  // itself.
  auto info = fs("stat", {{"path", "varnel_saveFile/pending/link"}, {"options", in_cache()}});
  EXPECT_EQ(info.value["isFile"], true);
  EXPECT_EQ(info.value["size"], 9);
  EXPECT_TRUE(info.value["mtime"].is_number());
  EXPECT_EQ(fs("lstat", {{"path", "varnel_saveFile/pending/link"}, {"options", in_cache()}}).value["isSymlink"], true);

  // Removing a link removes the link, not its target.
  ASSERT_TRUE(fs("remove", {{"path", "varnel_saveFile/pending/link"}, {"options", in_cache()}}).ok);
  EXPECT_TRUE(fs::exists(home.cache() / "varnel_saveFile/pending/a.png"));
  ASSERT_TRUE(fs("remove", {{"path", "varnel_saveFile/pending/a.png"}, {"options", in_cache()}}).ok);
  EXPECT_FALSE(fs::exists(home.cache() / "varnel_saveFile/pending/a.png"));
  auto twice = fs("remove", {{"path", "varnel_saveFile/pending/a.png"}, {"options", in_cache()}});
  EXPECT_FALSE(twice.ok);
  EXPECT_NE(twice.text().find("No such file or directory"), std::string::npos) << twice.text();
  EXPECT_FALSE(fs("remove", {{"path", "varnel_saveFile"}, {"options", in_cache()}}).ok);  // not empty
  // At this point the tree still holds b.bin, c.webp and sub, which recursive takes along.
  ASSERT_TRUE(fs("remove", {{"path", "varnel_saveFile"}, {"options", in_cache({{"recursive", true}})}}).ok);
  EXPECT_FALSE(fs::exists(home.cache() / "varnel_saveFile"));
}

TEST_F(acl_fs, CopiesRenamesAndWritesText) {
  fs::create_directories(home.downloads());
  ASSERT_TRUE(fs("write_text_file", {{"path", "notes.txt"}, {"data", "第一行\nline two\n"}, {"options", in_cache()}}).ok);
  // The appended text has no line break, so the last line stays unterminated; the line reader
  // below must still return it.
  ASSERT_TRUE(fs("write_text_file", {{"path", "notes.txt"}, {"data", "three"}, {"options", in_cache({{"append", true}})}}).ok);
  EXPECT_EQ(fs("read_text_file", {{"path", "notes.txt"}, {"options", in_cache()}}).value, "第一行\nline two\nthree");
  // createNew refuses an existing file, and the lines read next show that its text was left alone.
  auto existing = fs("write_text_file", {{"path", "notes.txt"}, {"data", "x"}, {"options", in_cache({{"createNew", true}})}});
  EXPECT_FALSE(existing.ok);

  auto lines = fs("read_text_file_lines", {{"path", "notes.txt"}, {"options", in_cache()}});
  ASSERT_TRUE(lines.ok) << lines.text();
  std::vector<json> read;
  // Three lines without their line breaks, then null as the end mark: hence four reads for three
  // lines.
  for (int i = 0; i < 4; ++i) read.push_back(fs("read_text_file_lines_next", {{"rid", lines.value}}).value);
  EXPECT_EQ(read, (std::vector<json>{"第一行", "line two", "three", nullptr}));
  EXPECT_FALSE(fs("read_text_file_lines_next", {{"rid", lines.value}}).ok);  // closed at the end

  ASSERT_TRUE(fs("copy_file", {{"fromPath", "notes.txt"}, {"toPath", "copy.txt"},
                               {"options", {{"fromPathBaseDir", "AppCache"}, {"toPathBaseDir", "Download"}}}}).ok);
  EXPECT_EQ(read_text(home.downloads() / "copy.txt"), "第一行\nline two\nthree");
  // The old path is relative to the download folder; the new one is absolute and needs no base
  // folder.
  ASSERT_TRUE(fs("rename", {{"oldPath", "copy.txt"}, {"newPath", (home.cache() / "moved.txt").string()},
                            {"options", {{"oldPathBaseDir", "Download"}}}}).ok);
  EXPECT_FALSE(fs::exists(home.downloads() / "copy.txt"));
  EXPECT_TRUE(fs::exists(home.cache() / "moved.txt"));
  // The destination is checked as well as the source, and a refusal leaves the source in place.
  auto out = fs("rename", {{"oldPath", "moved.txt"}, {"newPath", (home.home() / "moved.txt").string()},
                           {"options", {{"oldPathBaseDir", "AppCache"}}}});
  EXPECT_EQ(out.text(), "forbidden path: " + (home.home() / "moved.txt").string());
  EXPECT_TRUE(fs::exists(home.cache() / "moved.txt"));

  // The length counts bytes, not characters: 3 bytes keep just the first character of the text,
  // which takes three in UTF-8.
  ASSERT_TRUE(fs("truncate", {{"path", "moved.txt"}, {"len", 3}, {"options", in_cache()}}).ok);
  EXPECT_EQ(fs::file_size(home.cache() / "moved.txt"), 3u);
}

TEST_F(acl_fs, KeepsOpenFilesAsResources) {
  auto rid = fs("create", {{"path", "handle.bin"}, {"options", in_cache()}});
  ASSERT_TRUE(rid.ok) << rid.text();
  // Counts the decoded bytes, not the characters of the base64 text. The file position is now 11.
  EXPECT_EQ(fs("write", {{"rid", rid.value}, {"data", base64("hello world")}}).value, 11);
  // whence 0 counts from the start of the file, so the answer is 6; counted from the current
  // position it would be 17.
  EXPECT_EQ(fs("seek", {{"rid", rid.value}, {"offset", 6}, {"whence", 0}}).value, 6);
  EXPECT_EQ(fs("read", {{"rid", rid.value}, {"len", 100}}).value, base64("world"));
  EXPECT_EQ(fs("read", {{"rid", rid.value}, {"len", 100}}).value, "");
  EXPECT_EQ(fs("fstat", {{"rid", rid.value}}).value["size"], 11);
  ASSERT_TRUE(fs("ftruncate", {{"rid", rid.value}, {"len", 5}}).ok);
  ASSERT_TRUE(call(port, "plugin:resources|close", json{{"rid", rid.value}}).ok);
  EXPECT_FALSE(fs("read", {{"rid", rid.value}}).ok);
  EXPECT_EQ(read_text(home.cache() / "handle.bin"), "hello");

  auto reader = fs("open", {{"path", "handle.bin"}, {"options", in_cache()}});
  ASSERT_TRUE(reader.ok) << reader.text();
  EXPECT_EQ(fs("read", {{"rid", reader.value}, {"len", 2}}).value, base64("he"));
  EXPECT_FALSE(fs("write", {{"rid", reader.value}, {"data", base64("x")}}).ok);  // opened read-only
  ASSERT_TRUE(call(port, "plugin:resources|close", json{{"rid", reader.value}}).ok);
  // write alone does not create a missing file.
  EXPECT_FALSE(fs("open", {{"path", "absent.bin"}, {"options", in_cache({{"write", true}})}}).ok);
}

TEST_F(acl_fs, ReportsChangesOfWatchedFolders) {
  fs::create_directories(home.cache() / "tiles");
  // The watch must be in place before the file is written, or there is no creation to report.
  auto rid = fs("watch", {{"paths", {"tiles"}}, {"options", in_cache({{"recursive", true}})}});
  ASSERT_TRUE(rid.ok) << rid.text();
  write_text(home.cache() / "tiles" / "img_1_2_3.webp", "tile");
  auto created = [&] {
    // Looks through everything recorded so far, since other events may arrive too. The event name
    // is tested first: reading a missing key of a const json value is undefined.
    for (const auto &[event, payload] : port.events)
      if (event == "fs-watch" && payload["rid"] == rid.value && payload["type"] == "create" &&
          payload["paths"][0] == (home.cache() / "tiles" / "img_1_2_3.webp").string())
        return true;
    return false;
  };
  // Events arrive through the GLib main context, which this loop has to run itself. The iteration
  // does not block, so a missing event ends the wait after 300 rounds of 10 ms, about three
  // seconds, instead of hanging.
  for (int i = 0; i < 300 && !created(); ++i) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(created());
  ASSERT_TRUE(fs("unwatch", {{"rid", rid.value}}).ok);
  EXPECT_FALSE(fs("unwatch", {{"rid", rid.value}}).ok);
  EXPECT_EQ(fs("watch", {{"paths", {home.home().string()}}}).text(), "forbidden path: " + home.home().string());
}

TEST(acl_paths, AnswerAsThePageExpects) {
  TempHome home;
  RecordingPort port;
  // join treats an absolute part as one more component, so a/, /b, an empty part and ./c give
  // a/b/c, while resolve starts over at an absolute part: /x, y, /a, b give /a/b. extname ignores
  // a leading dot and dots in folder names.
  struct Case {
    const char *operation;
    json args;
    json answer;
  } cases[] = {
      {"join", {{"paths", {"updates", "setup.exe"}}}, "updates/setup.exe"},
      {"join", {{"paths", {home.cache().string(), "updates", "setup.exe"}}}, (home.cache() / "updates/setup.exe").string()},
      {"join", {{"paths", {"a/", "/b", "", "./c"}}}, "a/b/c"},
      {"join", {{"paths", json::array()}}, "."},
      {"normalize", {{"path", "/a//b/./c/../d/"}}, "/a/b/d"},
      {"normalize", {{"path", "../a/.."}}, ".."},
      {"normalize", {{"path", "/.."}}, "/"},
      {"basename", {{"path", "/a/b/tile.webp"}}, "tile.webp"},
      {"basename", {{"path", "/a/b/tile.webp"}, {"ext", ".webp"}}, "tile"},
      {"basename", {{"path", "/a/b/"}}, "b"},
      {"dirname", {{"path", "/a/b/tile.webp"}}, "/a/b"},
      {"dirname", {{"path", "tile.webp"}}, "."},
      {"dirname", {{"path", "/a"}}, "/"},
      {"extname", {{"path", "/a/archive.tar.gz"}}, "gz"},
      {"extname", {{"path", "/a/.bashrc"}}, ""},
      {"extname", {{"path", "/a.b/c"}}, ""},
      {"is_absolute", {{"path", "/a"}}, true},
      {"is_absolute", {{"path", "a"}}, false},
      {"resolve", {{"paths", {"/x", "y", "/a", "b"}}}, "/a/b"},
      {"resolve_directory", {{"directory", "AppCache"}}, home.cache().string()},
      {"resolve_directory", {{"directory", "AppCache"}, {"path", "updates"}}, (home.cache() / "updates").string()},
      {"resolve_directory", {{"directory", "Download"}}, home.downloads().string()},
  };
  for (const auto &c : cases) {
    auto answer = call(port, std::string("plugin:path|") + c.operation, c.args);
    EXPECT_TRUE(answer.ok) << c.operation << " " << c.args << ": " << answer.text();
    EXPECT_EQ(answer.value, c.answer) << c.operation << " " << c.args;
  }
  EXPECT_EQ(call(port, "plugin:path|resolve_directory", json{{"directory", "AppData"}}).text(),
            "unknown directory: AppData");
  EXPECT_EQ(call(port, "plugin:path|join", json{{"paths", "a"}}).text(),
            "join: missing argument paths (an array of texts)");
}

TEST(acl_downloads, NeverReplaceAnEarlierFile) {
  using quorvant::host::plain_file_name;
  using quorvant::host::unique_download_path;
  // A set of names takes the place of the disk. 报告.xlsx and its (1) are taken, so the number moves
  // on to 2; it goes before the extension, and a leading dot does not start one.
  std::set<std::string> taken = {"/d/报告.xlsx", "/d/报告 (1).xlsx", "/d/notes", "/d/.hidden"};
  auto is_taken = [&](const std::string &p) { return taken.count(p) > 0; };
  EXPECT_EQ(unique_download_path("/d", "new.pdf", is_taken), "/d/new.pdf");
  EXPECT_EQ(unique_download_path("/d", "报告.xlsx", is_taken), "/d/报告 (2).xlsx");
  EXPECT_EQ(unique_download_path("/d/", "notes", is_taken), "/d/notes (1)");
  EXPECT_EQ(unique_download_path("/d", ".hidden", is_taken), "/d/.hidden (1)");
  EXPECT_EQ(plain_file_name("../../etc/passwd"), "passwd");
  EXPECT_EQ(plain_file_name("a\\b\\c.txt"), "c.txt");
  // Names that leave nothing usable fall back to a fixed name.
  EXPECT_EQ(plain_file_name(".."), "download");
  EXPECT_EQ(plain_file_name(""), "download");
  EXPECT_EQ(plain_file_name("bad\nname.txt"), "badname.txt");
}

}  // namespace
