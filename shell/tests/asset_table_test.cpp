// The embedded web UI: the keyed hash, the perfect-hash index, lookup and
// decompression, and the request-path rules of the local origin.
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "asset_index.hpp"
#include "embedded_asset_table.hpp"

namespace quorvant {
namespace {

using assets::build_perfect_hash;
using assets::siphash128;

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }
std::string text_of(const std::vector<std::uint8_t> &b) { return {b.begin(), b.end()}; }

// Compresses in one call. size goes in as the capacity of the buffer, which is Brotli's upper
// bound plus 16 spare bytes, and comes back as the length written, so the resize must follow the
// call. A failed compression marks the test as failed but does not stop it.
std::string brotli(std::string_view data) {
  std::size_t size = BrotliEncoderMaxCompressedSize(data.size()) + 16;
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                                    reinterpret_cast<const uint8_t *>(data.data()), &size,
                                    reinterpret_cast<uint8_t *>(out.data())));
  out.resize(size);
  return out;
}

// A table built the way the generator builds one, over files of the test's own.
class TestTable {
 public:
  // Takes the place of the generator: compresses the files, builds the index and puts each entry
  // in its slot. A stream in raw_streams replaces the compressed content of the same key, so
  // broken data can sit behind a sound index. The loop runs over files, so a raw stream whose key
  // is not in files is ignored.
  explicit TestTable(std::map<std::string, std::string> files, std::map<std::string, std::string> raw_streams = {}) {
    for (auto &[key, content] : files) {
      keys_.push_back(key);
      streams_.push_back(raw_streams.count(key) ? raw_streams[key] : brotli(content));
    }
    // The result is optional and comes back empty for duplicate keys. Map keys are unique, so that
    // case cannot arise here.
    index_ = *build_perfect_hash(keys_);
    entries_.resize(keys_.size());
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      const auto &s = streams_[i];
      // Entries are ordered by slot, not by key: key i goes to slot_of_key[i], where a lookup will
      // search for it. The data pointer leads into streams_, so this loop may start only when
      // streams_ has stopped growing; a reallocation would move the strings and leave earlier
      // pointers dangling.
      entries_[index_.slot_of_key[i]] = {keys_[i], reinterpret_cast<const std::uint8_t *>(s.data()), s.size()};
    }
    table.entries = entries_;
    table.displacements = index_.displacements;
    table.hash_key = index_.hash_key;
  }
  const std::vector<std::string> &keys() const { return keys_; }
  // The entries point into streams_, so the table can be used only as long as this object lives. A
  // copied TestTable would still point into the streams of the first one.
  EmbeddedAssetTable table;

 private:
  std::vector<std::string> keys_;
  std::vector<std::string> streams_;
  assets::PerfectHashIndex index_;
  std::vector<EmbeddedAsset> entries_;
};

// ---- the keyed hash ----

TEST(SipHash, HoldsToTheReferenceVectorsWithTwoAndFourRounds) {
  // Key 00..0f, message 00..n-1, output h1 then h2, little-endian.
  const std::uint8_t want[][16] = {
      {0xa3, 0x81, 0x7f, 0x04, 0xba, 0x25, 0xa8, 0xe6, 0x6d, 0xf6, 0x72, 0x14, 0xc7, 0x55, 0x02, 0x93},
      {0xda, 0x87, 0xc1, 0xd8, 0x6b, 0x99, 0xaf, 0x44, 0x34, 0x76, 0x59, 0x11, 0x9b, 0x22, 0xfc, 0x45},
      {0x81, 0x77, 0x22, 0x8d, 0xa4, 0xa4, 0x5d, 0xc7, 0xfc, 0xa3, 0x8b, 0xde, 0xf6, 0x0a, 0xff, 0xe4},
      {0x9c, 0x70, 0xb6, 0x0c, 0x52, 0x67, 0xa9, 0x4e, 0x5f, 0x33, 0xb6, 0xb0, 0x29, 0x85, 0xed, 0x51},
      {0xf8, 0x81, 0x64, 0xc1, 0x2d, 0x9c, 0x8f, 0xaf, 0x7d, 0x0f, 0x6e, 0x7c, 0x7b, 0xcd, 0x55, 0x79},
      {0x13, 0x68, 0x87, 0x59, 0x80, 0x77, 0x6f, 0x88, 0x54, 0x52, 0x7a, 0x07, 0x69, 0x0e, 0x96, 0x27},
  };
  std::uint8_t message[16];
  for (int i = 0; i < 16; ++i) message[i] = std::uint8_t(i);
  // Row n of want is the hash of the first n message bytes, so the six rows cover lengths 0 to 5,
  // and row 0 is the hash of an empty message.
  for (std::size_t n = 0; n < std::size(want); ++n) {
    // The key bytes 00 to 0f are read as two little-endian words, which puts byte 07 at the top of
    // the first and 0f at the top of the second. The last two arguments are the round counts from
    // the test's name; the other tests leave them to their defaults.
    auto h = siphash128(0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL, message, n, 2, 4);
    std::uint8_t got[16];
    for (int i = 0; i < 8; ++i) {
      // Shifting takes the low byte first whatever the byte order of the host. For the empty
      // message the lowest byte of h1 must be a3 and the lowest byte of h2 must be 6d.
      got[i] = std::uint8_t(h.h1 >> (8 * i));
      got[8 + i] = std::uint8_t(h.h2 >> (8 * i));
    }
    EXPECT_EQ(0, std::memcmp(got, want[n], 16)) << "length " << n;
  }
}

TEST(SipHash, WholeWordsAndTailsGiveDistinctHashes) {
  // The path has 34 bytes, that is four 8-byte words and a tail of two. Dropping the last byte
  // leaves the whole words alone and changes only the tail, and the third hash changes only the
  // second key word.
  std::string s = "/_app/immutable/chunks/DHaGVN3h.js";
  auto a = siphash128(0, 42, s.data(), s.size());
  auto b = siphash128(0, 42, s.data(), s.size() - 1);
  auto c = siphash128(0, 43, s.data(), s.size());
  EXPECT_NE(a.h1, b.h1);
  EXPECT_NE(a.h1, c.h1);
  // The two halves of one hash must differ as well, or the second would add nothing to the first.
  EXPECT_NE(a.h1, a.h2);
}

// ---- the perfect-hash index ----

TEST(PerfectHash, EveryKeyGetsItsOwnSlotWithAPairPerFiveKeys) {
  // The sizes lie around the rounding of one pair per five keys: 5 keys need 1 pair, 6 need 2, 121
  // need 25 and 600 need 120.
  for (std::size_t n : {1u, 2u, 5u, 6u, 121u, 600u}) {
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < n; ++i) keys.push_back("/_app/immutable/chunks/file" + std::to_string(i) + ".js");
    auto index = build_perfect_hash(keys);
    ASSERT_TRUE(index) << n;
    EXPECT_EQ(index->displacements.size(), (n + 4) / 5) << n;
    std::vector<bool> seen(n, false);
    for (std::size_t i = 0; i < n; ++i) {
      // Works the slot out from the key and the displacements, as a lookup has to, and then
      // compares it with the slot the builder noted.
      std::size_t slot = assets::perfect_hash_slot(keys[i], index->hash_key, index->displacements.data(),
                                                   index->displacements.size(), n);
      EXPECT_EQ(slot, index->slot_of_key[i]);
      // The slot is used as an index into seen, so it must be below n. With n keys, n slots and no
      // slot taken twice, no slot stays empty.
      EXPECT_FALSE(seen[slot]) << "slot " << slot << " twice for n=" << n;
      seen[slot] = true;
    }
    auto again = build_perfect_hash(keys);
    EXPECT_EQ(again->hash_key, index->hash_key) << "the build is deterministic";
  }
}

// Equal keys hash alike under every hash key, so no displacement could part them. The builder has
// to report this with an empty result.
TEST(PerfectHash, DuplicateKeysAreRefused) { EXPECT_FALSE(build_perfect_hash({"/a", "/b", "/a"})); }

// ---- lookup and decompression ----

std::map<std::string, std::string> site() {
  // Both lengths are given because the second literal starts with zero bytes: built without its
  // length, that string would be empty. The result is 8 + 8 + 6 = 22 bytes.
  std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\0\0\0\rIHDR", 8) + "pixels";
  // The same PNG bytes stand under a .png, an .svg and a .js name, so a type chosen by content can
  // be told from one chosen by name. /bad.html holds bytes that are not UTF-8. There is a page
  // below /register but no /register.html, which makes /register a fallback case.
  return {
      {"/index.html", "<!doctype html><title>start</title>"},
      {"/home.html", "<!doctype html><title>home</title>"},
      {"/login.html", "<!doctype html><title>login</title>"},
      {"/register/openLogin.html", "<!doctype html><title>openLogin</title>"},
      {"/bad.html", "caf\xe9 \xff!"},
      {"/_app/immutable/assets/compass0.N-SFPlYg.png", png},
      {"/_app/immutable/assets/looks-like-png.svg", png},
      {"/_app/immutable/assets/north.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"},
      {"/_app/immutable/chunks/B-7aUQd-.js", "export const b = 1;"},
      {"/_app/immutable/chunks/picture.js", png},
      {"/_app/version.json", "{\"version\":\"1745720756376\"}"},
      {"/_app/fonts/a.woff2", "wOF2 font data"},
      {"/notes.txt", "plain"},
      {"/style.css", "body{}"},
      {"/favicon.ico", std::string("\0\0\x01\0", 4) + "ico"},
      {"/data.bin", "\x01\x02"},
      {"/LICENSE", "text"},
  };
}

TEST(AssetTable, EveryKeyRoundTripsAndSameLengthNonKeysMiss) {
  auto files = site();
  TestTable t(files);
  for (const auto &[key, content] : files) {
    auto got = t.table.get(key);
    ASSERT_TRUE(got) << key;
    EXPECT_EQ(text_of(*got), content) << key;
    // Same length, one byte changed: not in the table.
    std::string other = key;
    // Changes the last byte to x, or to y where it is x already, so the new name differs for
    // certain: /index.html becomes /index.htmx.
    other.back() = other.back() == 'x' ? 'y' : 'x';
    // A perfect hash is made for its own keys and can send a foreign name to an occupied slot, so
    // a lookup has to compare the key itself. The count check skips an altered name that happens
    // to be another file.
    if (!files.count(other)) EXPECT_FALSE(t.table.get(other)) << other;
  }
  // The empty name, a name cut short and one in other letter case must miss too, so matching is
  // exact.
  EXPECT_FALSE(t.table.get(""));
  EXPECT_FALSE(t.table.get("/index.htm"));
  EXPECT_FALSE(t.table.get("/INDEX.HTML"));
}

TEST(AssetTable, TwoRequestsDecompressTwiceIntoEqualBuffers) {
  std::string big;
  // Builds a little over 3 MiB of varied text that is the same on every run. The lines average
  // about 12 bytes, so i ends near 265,000 and i * 7919 still fits a 32-bit int; a much longer
  // text would overflow it.
  for (int i = 0; big.size() < 3 * 1024 * 1024; ++i) big += "chunk " + std::to_string(i * 7919 % 100003) + "\n";
  TestTable t(std::map<std::string, std::string>{{"/index.html", "x"}, {"/big.js", big}});
  auto a = t.table.get("/big.js");
  auto b = t.table.get("/big.js");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(text_of(*a), big);
  EXPECT_EQ(*a, *b);
  // Both results are alive here, so different addresses show that each caller has a buffer of its
  // own and not a shared cached one.
  EXPECT_NE(a->data(), b->data());
}

TEST(AssetTable, ACorruptOrTruncatedStreamCountsAsMissing) {
  std::string home = "<!doctype html><title>home, long enough to be worth compressing, home home home</title>";
  std::string truncated = brotli(home);
  // Half a stream begins correctly but has no end, so a decoder that hands out what it has so far
  // would return part of the page.
  truncated.resize(truncated.size() / 2);
  // This stream is complete and decodes to x, but four bytes follow its end. Such an entry must be
  // refused too.
  std::string trailing = brotli("x") + "junk";
  // All four keys are indexed normally. The lookups below therefore find their entries and can
  // fail only on the stream itself.
  TestTable t({{"/index.html", "start"}, {"/home.html", home}, {"/cut.js", home}, {"/tail.js", "x"}},
              {{"/home.html", "\xff\xfe not brotli at all"}, {"/cut.js", truncated}, {"/tail.js", trailing}});
  EXPECT_FALSE(t.table.get("/home.html"));
  EXPECT_FALSE(t.table.get("/cut.js"));
  EXPECT_FALSE(t.table.get("/tail.js"));
  // The fallbacks go on past the broken entry to the start page.
  auto r = serve_asset(t.table, "/home");
  ASSERT_TRUE(r);
  // /home would normally lead to /home.html. That entry exists but cannot be decompressed, so it
  // counts as absent and the search moves on to /index.html.
  EXPECT_EQ(r->key, "/index.html");
  EXPECT_EQ(text_of(r->body), "start");
}

TEST(AssetTable, ScriptHashesOfAPageAreTheTablesFollowedByThePagesOwn) {
  TestTable t(std::map<std::string, std::string>{{"/index.html", "x"}});
  const ScriptHash hashes[] = {{ScriptHashKind::script, "'sha256-a'"}, {ScriptHashKind::script, "'sha256-b'"}};
  // The test sets no hashes for the page itself, so the answer must be these two table-wide values
  // in their given order.
  t.table.script_hashes = hashes;
  auto got = t.table.script_hashes_of_page("/index.html");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].value, "'sha256-a'");
  EXPECT_EQ(got[1].value, "'sha256-b'");
}

// ---- serving the local origin ----

TEST(LocalOrigin, RequestPathsFindTheirFilesTypesAndFallbacks) {
  TestTable t(site());
  struct Case {
    // path is the request, key the file expected to answer it, and type the expected content type.
    // The type follows the requested name and not the fallback file: /caf%C3%A9.txt is answered
    // with the start page but typed text/plain, while a path without an extension, such as
    // /LICENSE, gets text/html.
    std::string path, key, type;
  } cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/home", "/home.html", "text/html"},
      {"/home/", "/home.html", "text/html"},
      {"/login", "/login.html", "text/html"},
      {"/register/openLogin", "/register/openLogin.html", "text/html"},
      {"/register/openLogin/", "/register/openLogin.html", "text/html"},
      {"/register", "/index.html", "text/html"},
      {"/nothing/here", "/index.html", "text/html"},
      {"/../index.html", "/index.html", "text/html"},
      {"/_app/immutable/assets/compass0.N-SFPlYg.png", "/_app/immutable/assets/compass0.N-SFPlYg.png", "image/png"},
      {"/_app/immutable/assets/north.svg", "/_app/immutable/assets/north.svg", "image/svg+xml"},
      // An .svg is typed by its name even when its bytes look like another format.
      {"/_app/immutable/assets/looks-like-png.svg", "/_app/immutable/assets/looks-like-png.svg", "image/svg+xml"},
      // Elsewhere the bytes win over the name.
      {"/_app/immutable/chunks/picture.js", "/_app/immutable/chunks/picture.js", "image/png"},
      {"/_app/immutable/chunks/B-7aUQd-.js", "/_app/immutable/chunks/B-7aUQd-.js", "text/javascript"},
      {"/_app/immutable/chunks/B%2D7aUQd%2D.js", "/_app/immutable/chunks/B-7aUQd-.js", "text/javascript"},
      {"/_app//immutable/./chunks/B-7aUQd-.js", "/_app/immutable/chunks/B-7aUQd-.js", "text/javascript"},
      {"/_app\\immutable\\chunks\\B-7aUQd-.js", "/_app/immutable/chunks/B-7aUQd-.js", "text/javascript"},
      {"/_app/immutable/chunks/B-7aUQd-.js?v=3#top", "/_app/immutable/chunks/B-7aUQd-.js", "text/javascript"},
      {"/_app/version.json", "/_app/version.json", "application/json"},
      {"/_app/fonts/a.woff2", "/_app/fonts/a.woff2", "font/woff2"},
      {"/notes.txt", "/notes.txt", "text/plain"},
      {"/style.css", "/style.css", "text/css"},
      {"/favicon.ico", "/favicon.ico", "image/vnd.microsoft.icon"},
      {"/data.bin", "/data.bin", "application/octet-stream"},
      {"/LICENSE", "/LICENSE", "text/html"},
      {"/%FF%FE", "/index.html", "text/html"},
      {"/caf%C3%A9.txt", "/index.html", "text/plain"},
  };
  for (const auto &c : cases) {
    auto r = serve_asset(t.table, c.path);
    ASSERT_TRUE(r) << c.path;
    // A fallback to the start page also has status 200, so only the key shows that the requested
    // file was not found.
    EXPECT_EQ(r->status, 200) << c.path;
    EXPECT_EQ(r->key, c.key) << c.path;
    EXPECT_EQ(r->content_type, c.type) << c.path;
    // Bodies are compared with the raw files, which works for the HTML cases because those pages
    // are valid UTF-8. A key missing from site() would be compared with an empty string, since
    // operator[] inserts one.
    EXPECT_EQ(text_of(r->body), site()[c.key]) << c.path;
  }
}

TEST(LocalOrigin, HtmlIsServedAsTextWithInvalidSequencesReplaced) {
  TestTable t(site());
  auto r = serve_asset(t.table, "/bad.html");
  ASSERT_TRUE(r);
  // e9 opens a three-byte sequence, but a space follows, so it is replaced alone and the space
  // stays; ff cannot start a sequence at all. The 7 stored bytes become 11. The table's own get()
  // still returns the stored bytes unchanged.
  EXPECT_EQ(text_of(r->body), "caf\xEF\xBF\xBD \xEF\xBF\xBD!");
}

TEST(LocalOrigin, LookupKeysFollowThePathRules) {
  struct Case {
    // Single dots and repeated slashes disappear, backslashes become slashes, and a missing
    // leading slash is added. Two dots are kept as they are, so /a/../b is looked up literally and
    // not resolved to /b. A malformed escape such as %zz or %4 stays as text. Note that // and
    // /%2F give the key /, not the start page.
    std::string path, key;
  } cases[] = {
      {"", "/index.html"},       {"/", "/index.html"},         {"//", "/"},
      {"/a/b/", "/a/b"},         {"/a//b", "/a/b"},            {"/./a/./b", "/a/b"},
      {"/a/../b", "/a/../b"},    {"a\\b", "/a/b"},             {"/%2F", "/"},
      {"/%41%42", "/AB"},        {"/%zz", "/%zz"},             {"/%4", "/%4"},
  };
  for (const auto &c : cases) EXPECT_EQ(asset_key_for_path(c.path), c.key) << c.path;
}

TEST(LocalOrigin, InvalidUtf8BecomesReplacementCharacters) {
  struct Case {
    // A cut-off but valid beginning, e6 9e, becomes one replacement. In ed a0 80 the second byte
    // is already not allowed after ed, so each of the three bytes is replaced separately; c0 af
    // gives two for the same reason. The literal before "a" is split because a is a hex digit and
    // would be read as part of the escape.
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"\xc3\xa9", "\xc3\xa9"},
      {"\xff", "\xEF\xBF\xBD"},
      {"\xe6\x9e", "\xEF\xBF\xBD"},            // truncated 3-byte sequence: one replacement
      {"\xe6\x9e" "a", "\xEF\xBF\xBD" "a"},
      {"\xed\xa0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is not UTF-8
      {"\xf0\x9f\x8c\xb2", "\xf0\x9f\x8c\xb2"},
      {"\xc0\xaf", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong
  };
  for (const auto &c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out);
}

// ---- the table generated from the web build ----

std::string sha256_base64(const std::vector<std::uint8_t> &data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
  // A SHA-256 digest has 32 bytes, which give 4 * 11 = 44 Base64 characters. The extra byte takes
  // the terminating NUL that EVP_EncodeBlock writes but does not count, so the resize drops it
  // again.
  std::string out(4 * ((len + 2) / 3) + 1, '\0');
  out.resize(EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()), digest, int(len)));
  return out;
}

TEST(GeneratedTable, EveryEntryRoundTripsAndScriptsAreHashedInOrder) {
  const EmbeddedAssetTable &table = embedded_asset_table();
  ASSERT_FALSE(table.entries.empty());
  EXPECT_EQ(table.displacements.size(), (table.entries.size() + 4) / 5);
  ASSERT_TRUE(table.get("/index.html"));
  std::vector<std::string> scripts;
  for (const EmbeddedAsset &entry : table.entries) {
    // Compares addresses, so find must lead back to this very entry and not just to one with an
    // equal key.
    EXPECT_EQ(table.find(entry.key), &entry) << entry.key;
    EXPECT_TRUE(table.get(entry.key)) << entry.key;
    // The length check keeps the substr position from wrapping around on short names, and leaves
    // out a key that is nothing but .js.
    if (entry.key.size() > 3 && entry.key.substr(entry.key.size() - 3) == ".js") scripts.emplace_back(entry.key);
  }
  auto upper_less = [](const std::string &a, const std::string &b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      // Folding to upper case decides where the underscore goes: it sorts after the letters here
      // but would sort before them in lower case. The cast is needed because toupper is undefined
      // for negative char values.
      return std::toupper(static_cast<unsigned char>(x)) < std::toupper(static_cast<unsigned char>(y));
    });
  };
  // Keys that differ only in case compare equal, and the stable sort keeps them in table order.
  std::stable_sort(scripts.begin(), scripts.end(), upper_less);
  ASSERT_EQ(table.script_hashes.size(), scripts.size());
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    EXPECT_EQ(table.script_hashes[i].kind, ScriptHashKind::script);
    // Two quotes, the 7 characters of sha256- and 44 of Base64 make 53.
    EXPECT_EQ(table.script_hashes[i].value.size(), 53u);
    // The hash covers the decompressed script, not the stored stream.
    EXPECT_EQ(std::string(table.script_hashes[i].value), "'sha256-" + sha256_base64(*table.get(scripts[i])) + "'")
        << scripts[i];
  }
  EXPECT_TRUE(table.page_hashes.entries.empty());
  // The page hashes carry a hash key of their own, which must equal the table's even while there
  // are no entries.
  EXPECT_EQ(table.page_hashes.hash_key, table.hash_key);
}

}  // namespace
}  // namespace quorvant
