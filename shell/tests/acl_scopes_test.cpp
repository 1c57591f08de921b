// What the fs, opener and shell operations may touch, under a temporary home with
// real folders and symbolic links.
#include "acl_test_support.hpp"
#include "host/launcher.hpp"
#include "host/scopes.hpp"

namespace {

using namespace acl_test;

// Builds a real tree with an allowed side (the cache and download folders) and a forbidden side
// (Documents, a case variant of the cache folder, outside()), joined by links. The tables name
// these places with $-names, since the temporary root is known only when the test runs.
class acl_scopes : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home.cache() / "updates");
    // The capitals matter: the opener must accept the .exe extension in either case.
    write_text(home.cache() / "updates" / "Setup.EXE", "installer");
    write_text(home.cache() / "setup.exe", "installer");
    write_text(home.cache() / "setup.msi", "installer");
    write_text(home.cache() / "a" / "b" / "file.txt", "two levels down");
    write_text(home.downloads() / "report.txt", "report");
    write_text(home.home() / "Documents" / "private.txt", "private");
    // Differs from the real cache folder in letter case only, so a comparison that ignored case
    // would let it in.
    write_text(home.home() / ".local/share" / "COM.VARNEL.APP" / "x.txt", "case variant");
    write_text(outside() / "secret.txt", "secret");
    write_text(outside() / "tool.exe", "tool");
    // Lies in the cache by name but leads outside, as file-link does for a single file. Checking
    // the text of the path alone would accept both.
    fs::create_directory_symlink(outside(), home.cache() / "link-out");
    fs::create_symlink(outside() / "secret.txt", home.cache() / "file-link");
    // The target is not created here. A write that followed this link would make the file outside,
    // which the test of refused writes looks for.
    fs::create_symlink(outside() / "nothing-yet", home.cache() / "dangling");
    // Shows that a link is judged by where it leads, not refused for being a link.
    fs::create_directory_symlink(home.cache() / "a", home.cache() / "link-in");
  }
  fs::path outside() const { return home.root() / "outside"; }

  // Replaces $CACHE, $DL, $DOCS, $OUT, $HOME in a text.
  std::string expand_text(std::string text) const {
    const std::pair<const char *, std::string> names[] = {
        {"$CACHE", home.cache()}, {"$DL", home.downloads()}, {"$DOCS", home.home() / "Documents"},
        {"$OUT", outside()},      {"$HOME", home.home()}};
    // The search goes on behind the inserted path, so replaced text is not scanned again and the
    // loop ends even if a path contained the name.
    for (const auto &[name, value] : names)
      for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size()))
        text.replace(at, std::string(name).size(), value);
    return text;
  }
  // Works through nested arrays and objects, so a list such as {"paths": ["$CACHE/setup.exe"]} is
  // filled in too. Object keys stay as written, and numbers, flags and null pass through
  // unchanged.
  json expand(const json &value) const {
    if (value.is_string()) return expand_text(value.get<std::string>());
    if (!value.is_structured()) return value;
    json copy = value;
    for (auto &item : copy) item = expand(item);
    return copy;
  }

  TempHome home;
  RecordingPort port;
};

struct ScopeCase {
  const char *what;
  const char *key;
  json args;
  bool ok;
  json answer;  // success value, or the exact failure text ($-names expanded)
};

const json in_cache = {{"baseDir", "AppCache"}};

// A path with .. is refused even when it leads back inside, as a/../a/b/file.txt does. Links are
// resolved before the scopes are compared: link-out/secret.txt is reported as $OUT/secret.txt. A
// path that does not exist yet is still traced through the link, so link-out/d/e becomes $OUT/d/e.
// The dangling link is reported under its own name instead.
TEST_F(acl_scopes, LimitFilesToTheCacheAndDownloadFolders) {
  // The explicit length of 10 keeps the NUL in the text; without it the string would end at x.exe.
  // The length rows lie on both sides of the limit of 4096 bytes: 5000 bytes are refused, while
  // 1500 times "a/" is 3000 bytes and gets a normal answer, false, because no such file exists.
  const ScopeCase cases[] = {
      {"the cache folder itself, relative", "plugin:fs|exists", {{"path", ""}, {"options", in_cache}}, true, true},
      {"the cache folder itself, absolute", "plugin:fs|exists", {{"path", "$CACHE"}}, true, true},
      {"a file two levels down", "plugin:fs|read_file", {{"path", "a/b/file.txt"}, {"options", in_cache}}, true,
       base64("two levels down")},
      {"a file URL", "plugin:fs|read_text_file", {{"path", "file://$CACHE/a/b/file.txt"}}, true, "two levels down"},
      {"a link that stays inside", "plugin:fs|read_text_file", {{"path", "link-in/b/file.txt"}, {"options", in_cache}},
       true, "two levels down"},
      {"..", "plugin:fs|exists", {{"path", "a/../a/b/file.txt"}, {"options", in_cache}}, false,
       "cannot traverse directory, rewrite the path without the use of `../`"},
      {"an absolute path with ..", "plugin:fs|read_file", {{"path", "$CACHE/a/../../../Documents/private.txt"}}, false,
       "cannot traverse directory, rewrite the path without the use of `../`"},
      {"a download path", "plugin:fs|read_file", {{"path", "$DL/report.txt"}}, true, base64("report")},
      {"the download base folder", "plugin:fs|exists", {{"path", "report.txt"}, {"options", {{"baseDir", "Download"}}}},
       true, true},
      {"a documents path", "plugin:fs|read_file", {{"path", "$DOCS/private.txt"}}, false,
       "forbidden path: $DOCS/private.txt"},
      {"a relative path without base folder", "plugin:fs|exists", {{"path", "a/b/file.txt"}}, false,
       "forbidden path: a/b/file.txt"},
      {"a case-variant cache folder", "plugin:fs|exists", {{"path", "$HOME/.local/share/COM.VARNEL.APP/x.txt"}}, false,
       "forbidden path: $HOME/.local/share/COM.VARNEL.APP/x.txt"},
      {"the home folder", "plugin:fs|read_dir", {{"path", "$HOME"}}, false, "forbidden path: $HOME"},
      {"an existing file behind a folder link", "plugin:fs|read_file",
       {{"path", "link-out/secret.txt"}, {"options", in_cache}}, false, "forbidden path: $OUT/secret.txt"},
      {"an existing file behind a file link", "plugin:fs|read_file", {{"path", "$CACHE/file-link"}}, false,
       "forbidden path: $OUT/secret.txt"},
      {"a new file behind a folder link", "plugin:fs|write_file",
       {{"path", "link-out/new.txt"}, {"data", base64("x")}, {"options", in_cache}}, false,
       "forbidden path: $OUT/new.txt"},
      {"a new folder behind a folder link", "plugin:fs|mkdir",
       {{"path", "link-out/d/e"}, {"options", {{"baseDir", "AppCache"}, {"recursive", true}}}}, false,
       "forbidden path: $OUT/d/e"},
      {"a new file through a dangling link", "plugin:fs|write_file",
       {{"path", "dangling"}, {"data", base64("x")}, {"options", in_cache}}, false, "forbidden path: $CACHE/dangling"},
      {"an unknown base folder", "plugin:fs|exists", {{"path", "x"}, {"options", {{"baseDir", "Desktop"}}}}, false,
       "unknown base directory: Desktop"},
      {"a NUL byte", "plugin:fs|write_file",
       {{"path", std::string("x.exe\0.png", 10)}, {"data", base64("MZ")}, {"options", in_cache}}, false,
       "invalid path: it holds a NUL character"},
      {"a NUL byte in a file URL", "plugin:fs|exists", {{"path", "file://$CACHE/x.exe%00.png"}}, false,
       "invalid file URL: file://$CACHE/x.exe%00.png"},
      {"a path longer than PATH_MAX", "plugin:fs|exists",
       {{"path", std::string(5000, 'a')}, {"options", in_cache}}, false, "invalid path: longer than 4096 bytes"},
      {"a long path of many components", "plugin:fs|exists",
       {{"path", [] { std::string p; for (int i = 0; i < 1500; ++i) p += "a/"; return p; }()}, {"options", in_cache}},
       true, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    auto answer = call(port, c.key, expand(c.args));
    EXPECT_EQ(answer.ok, c.ok) << answer.text();
    // A failure carries its text in the same place as a success value, so one comparison covers
    // both.
    EXPECT_EQ(answer.value, expand(c.answer));
  }
  // Refused writes touched nothing.
  EXPECT_FALSE(fs::exists(home.cache() / "x.exe"));
  EXPECT_FALSE(fs::exists(outside() / "new.txt"));
  EXPECT_FALSE(fs::exists(outside() / "d"));
  EXPECT_FALSE(fs::exists(outside() / "nothing-yet"));
}

// open_path takes absolute paths to .exe files, directly in the cache folder or in a subfolder,
// with no program named. Its refusals repeat the path as it was given, not where a link leads.
// reveal_item_in_dir judges the folder that holds the item: the cache folder itself is refused
// because its parent lies outside. A list is limited to 64 paths, so 65 copies of a good path
// fail.
TEST_F(acl_scopes, LimitWhatTheOpenerAndShellHandToTheSystem) {
  const ScopeCase cases[] = {
      {"Setup.EXE in updates", "plugin:opener|open_path", {{"path", "$CACHE/updates/Setup.EXE"}}, true, nullptr},
      {"setup.exe directly in the cache", "plugin:opener|open_path", {{"path", "$CACHE/setup.exe"}}, true, nullptr},
      {".msi", "plugin:opener|open_path", {{"path", "$CACHE/setup.msi"}}, false,
       "Not allowed to open path $CACHE/setup.msi"},
      {"an .exe outside the cache", "plugin:opener|open_path", {{"path", "$OUT/tool.exe"}}, false,
       "Not allowed to open path $OUT/tool.exe"},
      {"an .exe behind a link out", "plugin:opener|open_path", {{"path", "$CACHE/link-out/tool.exe"}}, false,
       "Not allowed to open path $CACHE/link-out/tool.exe"},
      {"a relative path", "plugin:opener|open_path", {{"path", "setup.exe"}}, false,
       "Not allowed to open path setup.exe"},
      {"a named program", "plugin:opener|open_path", {{"path", "$CACHE/setup.exe"}, {"with", "wine"}}, false,
       "Not allowed to open path $CACHE/setup.exe with wine"},
      {"https with several segments", "plugin:opener|open_url", {{"url", "https://example.com/a/b/c?d=e"}}, true,
       nullptr},
      {"mailto", "plugin:opener|open_url", {{"url", "mailto:someone@example.com"}}, true, nullptr},
      {"tel", "plugin:opener|open_url", {{"url", "tel:+861234"}}, true, nullptr},
      {"ftp", "plugin:opener|open_url", {{"url", "ftp://example.com/x"}}, false,
       "Not allowed to open url ftp://example.com/x"},
      {"a file URL", "plugin:opener|open_url", {{"url", "file:///etc/passwd"}}, false,
       "Not allowed to open url file:///etc/passwd"},
      {"HTTPS in capitals", "plugin:opener|open_url", {{"url", "HTTPS://example.com"}}, false,
       "Not allowed to open url HTTPS://example.com"},
      {"a URL with a named program", "plugin:opener|open_url", {{"url", "https://example.com"}, {"with", "firefox"}},
       false, "Not allowed to open url https://example.com with firefox"},
      {"shell: https://a", "plugin:shell|open", {{"path", "https://a"}}, false,
       "Scoped command argument at position 0 was found, but failed regex validation "
       "^((mailto:\\w+)|(tel:\\w+)|(https?://\\w+)).+"},
      {"shell: https://ab", "plugin:shell|open", {{"path", "https://ab"}}, true, nullptr},
      {"shell: mailto", "plugin:shell|open", {{"path", "mailto:ab@example.com"}}, true, nullptr},
      {"shell: a file URL", "plugin:shell|open", {{"path", "file:///usr/bin/xterm"}}, false,
       "Scoped command argument at position 0 was found, but failed regex validation "
       "^((mailto:\\w+)|(tel:\\w+)|(https?://\\w+)).+"},
      {"shell: a program path", "plugin:shell|open", {{"path", "/usr/bin/xterm"}}, false,
       "Scoped command argument at position 0 was found, but failed regex validation "
       "^((mailto:\\w+)|(tel:\\w+)|(https?://\\w+)).+"},
      {"shell: a line break", "plugin:shell|open", {{"path", "https://ab\n--help"}}, false,
       "Scoped command argument at position 0 was found, but failed regex validation "
       "^((mailto:\\w+)|(tel:\\w+)|(https?://\\w+)).+"},
      {"shell: a named program", "plugin:shell|open", {{"path", "https://ab"}, {"with", "firefox"}}, false,
       "Not allowed to open https://ab with firefox"},
      {"open_path with a NUL", "plugin:opener|open_path", {{"path", std::string("$CACHE/setup.exe\0x", 19)}}, false,
       "Not allowed to open path $CACHE/setup.exe"},  // the text ends at the NUL
      // reveal shows only folders inside the scopes, and never opens a file.
      {"reveal below a file outside", "plugin:opener|reveal_item_in_dir", {{"path", "$OUT/tool.exe/x"}}, false,
       "Not allowed to reveal path $OUT/tool.exe/x"},
      {"reveal below a file inside", "plugin:opener|reveal_item_in_dir", {{"path", "$CACHE/setup.exe/x"}}, false,
       "Not allowed to reveal path $CACHE/setup.exe/x"},
      {"reveal an item outside", "plugin:opener|reveal_item_in_dir", {{"path", "$OUT/tool.exe"}}, false,
       "Not allowed to reveal path $OUT/tool.exe"},
      {"reveal through a link out", "plugin:opener|reveal_item_in_dir", {{"path", "$CACHE/link-out/tool.exe"}}, false,
       "Not allowed to reveal path $CACHE/link-out/tool.exe"},
      {"reveal the cache folder (its folder is outside)", "plugin:opener|reveal_item_in_dir", {{"path", "$CACHE"}},
       false, "Not allowed to reveal path $CACHE"},
      {"reveal a missing item", "plugin:opener|reveal_item_in_dir", {{"path", "$CACHE/nothing"}}, false,
       "Not allowed to reveal path $CACHE/nothing"},
      {"reveal with ..", "plugin:opener|reveal_item_in_dir", {{"path", "$CACHE/a/../setup.exe"}}, false,
       "Not allowed to reveal path $CACHE/a/../setup.exe"},
      {"reveal one bad path among good ones", "plugin:opener|reveal_item_in_dir",
       {{"paths", {"$CACHE/setup.exe", "$OUT/tool.exe"}}}, false, "Not allowed to reveal path $OUT/tool.exe"},
      {"reveal too many paths", "plugin:opener|reveal_item_in_dir", {{"paths", json(std::vector<std::string>(65, "$CACHE/setup.exe"))}},
       false, "reveal_item_in_dir: at most 64 paths at a time"},
  };
  // Rows run in table order, and the launch list below depends on it.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    auto answer = call(port, c.key, expand(c.args));
    EXPECT_EQ(answer.ok, c.ok) << answer.text();
    EXPECT_EQ(answer.value, expand(c.answer));
  }
  // The launcher was asked exactly for the allowed ones, as URIs.
  const std::vector<std::string> expected = {
      "file://" + expand_text("$CACHE/updates/Setup.EXE"), "file://" + expand_text("$CACHE/setup.exe"),
      "https://example.com/a/b/c?d=e", "mailto:someone@example.com", "tel:+861234", "https://ab",
      "mailto:ab@example.com"};
  EXPECT_EQ(port.launched, expected);

  EXPECT_TRUE(call(port, "plugin:opener|reveal_item_in_dir", expand(json{{"path", "$CACHE/setup.exe"}})).ok);
  // Just this one entry: the refused rows above left nothing behind, not even the mixed row whose
  // first path was good. One bad path stops the whole request before anything is shown.
  EXPECT_EQ(port.revealed, std::vector<std::string>{expand_text("$CACHE/setup.exe")});
}

// Each step changes the environment or the configuration file and asks again, so the results must
// follow the change rather than a remembered answer. The changes add up, so the order of steps
// matters.
TEST_F(acl_scopes, FindTheFoldersFromTheEnvironment) {
  using namespace quorvant::host;
  EXPECT_EQ(app_cache_folder(), home.cache().string());
  EXPECT_EQ(download_folder(), home.downloads().string());

  EXPECT_EQ(former_app_cache_folder(), (home.home() / ".cache" / "com.varnel.app").string());
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(app_cache_folder(), (home.home() / ".local/share" / "com.varnel.app").string());
  setenv("XDG_DATA_HOME", "relative/data", 1);  // not absolute: ignored
  EXPECT_EQ(app_cache_folder(), (home.home() / ".local/share" / "com.varnel.app").string());

  // The comment line must be skipped, $HOME filled in and the non-ASCII name kept. The test does
  // not create this folder, yet it is returned.
  write_text(home.home() / ".config" / "user-dirs.dirs",
             "# written by xdg-user-dirs-update\nXDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n");
  EXPECT_EQ(download_folder(), (home.home() / "Téléchargements").string());
  write_text(home.home() / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n");
  EXPECT_EQ(download_folder(), home.downloads().string());  // disabled: never the whole home

  // The folders are canonical, so a home reached through a link still matches.
  fs::create_directory_symlink(home.home(), home.root() / "home-link");
  setenv("HOME", (home.root() / "home-link").c_str(), 1);
  setenv("XDG_DATA_HOME", (home.root() / "home-link" / ".local/share").c_str(), 1);
  auto folders = resolve_scope_folders();
  EXPECT_EQ(folders.app_cache, home.cache().string());
  auto answer = call(port, "plugin:path|resolve_directory", json{{"directory", "AppCache"}});
  EXPECT_EQ(answer.value, home.cache().string());
  // The requested path goes through the link too, so both sides have to be resolved before they
  // match.
  answer = call(port, "plugin:fs|exists", json{{"path", (home.root() / "home-link/.local/share/com.varnel.app/setup.exe").string()}});
  EXPECT_EQ(answer.value, true);
}

// The download folder never widens to the home folder, in whatever spelling or
// through whatever link it is configured; then ~/Downloads, under the same rule.
TEST_F(acl_scopes, TheDownloadFolderIsNeverTheHomeFolder) {
  using namespace quorvant::host;
  // Lies below the home folder but outside ~/Downloads, so it becomes readable through the
  // Download base as soon as that folder widens to the home.
  write_text(home.home() / ".ssh" / "id_rsa", "key");
  // Serves twice: as the expected fallback, and as a step in the spelling $HOME/Downloads/..
  // below.
  fs::create_directories(home.downloads());
  // Each value names the home folder or the root above it, plainly, through .. or through a link.
  for (const char *configured : {"$HOME/.", "$HOME/./", "$HOME//", "$HOME/Downloads/..", "/", "$HOME/.ssh/..",
                                 "$HOME/to-home", "$HOME/to-root"}) {
    // Creating a link fails when the name exists, so the last round's links go first. remove
    // deletes the link, not its target, and finds nothing to do in the first round.
    fs::remove(home.home() / "to-home");
    fs::remove(home.home() / "to-root");
    fs::create_directory_symlink(home.home(), home.home() / "to-home");
    fs::create_directory_symlink(home.root().root_path(), home.home() / "to-root");
    write_text(home.home() / ".config" / "user-dirs.dirs", std::string("XDG_DOWNLOAD_DIR=\"") + configured + "\"\n");
    EXPECT_EQ(resolve_scope_folders().download, home.downloads().string()) << configured;
    // ~/Downloads holds no .ssh, so a success could only come from a wider folder.
    auto answer = call(port, "plugin:fs|read_file", json{{"path", ".ssh/id_rsa"}, {"options", {{"baseDir", "Download"}}}});
    EXPECT_FALSE(answer.ok) << configured;
  }
  // ~/Downloads itself a link to the home folder: no download folder at all.
  fs::remove_all(home.downloads());
  fs::create_directory_symlink(home.home(), home.downloads());
  // The configuration still names to-root from the last round, so both the configured folder and
  // the fallback are refused.
  EXPECT_EQ(resolve_scope_folders().download, "");
  // An empty folder must grant nothing, rather than act as a prefix of every path.
  EXPECT_FALSE(call(port, "plugin:fs|read_file", json{{"path", ".ssh/id_rsa"}, {"options", {{"baseDir", "Download"}}}}).ok);
  fs::remove(home.downloads());
}

TEST(acl_patterns, FollowTheGlobRules) {
  using quorvant::host::path_pattern_matches;
  using quorvant::host::url_pattern_matches;
  const quorvant::host::ScopeFolders folders{"/home/u/.cache/com.varnel.app", "/home/u/Downloads"};
  // Matching is by whole components: com.varnel.apps is not com.varnel.app. * stands for one
  // component and ** for any number of them. Folder names are case-sensitive, while the .exe
  // extension is not. An unknown $ name matches nothing.
  struct Case {
    const char *pattern, *path;
    bool matches;
  } cases[] = {
      {"$APPCACHE", "/home/u/.cache/com.varnel.app", true},
      {"$APPCACHE/**", "/home/u/.cache/com.varnel.app", true},  // "**" may match no component
      {"$APPCACHE/*", "/home/u/.cache/com.varnel.app/a", true},
      {"$APPCACHE/*", "/home/u/.cache/com.varnel.app/a/b", false},
      {"$APPCACHE/**", "/home/u/.cache/com.varnel.app/a/b/.hidden", true},
      {"$APPCACHE/**", "/home/u/.cache/com.varnel.apps/a", false},
      {"$APPCACHE/**", "/home/u/.cache/Com.Varnel.App/a", false},
      {"$APPCACHE/**/*.exe", "/home/u/.cache/com.varnel.app/setup.exe", true},
      {"$APPCACHE/**/*.exe", "/home/u/.cache/com.varnel.app/updates/x/Setup.EXE", true},
      {"$APPCACHE/**/*.exe", "/home/u/.cache/com.varnel.app/setup.exe.txt", false},
      {"$APPCACHE/**/*.exe", "/home/u/setup.exe", false},
      {"$DOWNLOAD/**", "/home/u/Downloads/x.pdf", true},
      {"$DOWNLOAD/**", "/home/u/Documents/x.pdf", false},
      {"*", "/home/u/.cache/com.varnel.app/setup.exe", false},
      {"*", "/", false},
      {"$UNKNOWN/**", "/home/u/x", false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(path_pattern_matches(c.pattern, folders, c.path), c.matches) << c.pattern << " vs " << c.path;
  EXPECT_FALSE(path_pattern_matches("$APPCACHE/**", {"", ""}, "/anything"));
  // In URLs * also runs across slashes, and the scheme must match exactly.
  EXPECT_TRUE(url_pattern_matches("https://*", "https://a.example/b/c"));
  EXPECT_FALSE(url_pattern_matches("https://*", "HTTPS://a.example"));
  EXPECT_FALSE(url_pattern_matches("https://*", "http://a.example"));
}

}  // namespace

namespace {

// The host port's defaults go through the process launcher; the automation build
// swaps in the recording one.
TEST(acl_launcher, DefaultPortHandsLaunchesToTheProcessLauncher) {
  acl_test::TempHome home;
  const std::string log = (home.root() / "launches.jsonl").string();
  // The launcher is shared by the whole process, so it must be put back below or later tests would
  // record into this log.
  quorvant::host::set_process_launcher(quorvant::host::make_recording_launcher(log));
  quorvant::host::HostPort port;  // all defaults
  EXPECT_TRUE(acl_test::call(port, "plugin:opener|open_url", acl_test::json{{"url", "https://example.com/a b"}}).ok);
  // reveal refuses a missing item, so the file has to exist first.
  acl_test::write_text(home.cache() / "x", "x");
  EXPECT_TRUE(acl_test::call(port, "plugin:opener|reveal_item_in_dir", acl_test::json{{"paths", {home.cache() / "x"}}}).ok);
  EXPECT_FALSE(acl_test::call(port, "plugin:window|title").ok);  // the default port answers no window facts
  // Reached even when a check above fails, since EXPECT does not leave the test.
  quorvant::host::set_process_launcher(quorvant::host::make_gio_launcher());
  EXPECT_EQ(acl_test::read_text(log),
            "{\"action\":\"open_uri\",\"target\":\"https://example.com/a b\"}\n"
            "{\"action\":\"reveal\",\"target\":\"" + (home.cache() / "x").string() + "\"}\n");
}

}  // namespace
