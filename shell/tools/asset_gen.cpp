// Build-time generator of the embedded web UI: compresses every file of the built
// web UI once per distinct content, finds the perfect-hash index over the URL keys,
// hashes the scripts, converts the window icon to raw RGBA, and writes the blob plus
// a C++ file that references it in place through .incbin.
//
//   quorvant_asset_gen --input DIR --icon 32x32.png --out DIR
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <png.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "asset_index.hpp"

namespace fs = std::filesystem;
using quorvant::assets::build_perfect_hash;

namespace {

struct File {
  std::string key;
  std::string content;
  std::size_t stream = 0;
};

struct Stream {
  const std::string *content = nullptr;
  std::string compressed;
  std::size_t offset = 0;
};

[[noreturn]] void fail(const std::string &message) {
  std::cerr << "quorvant_asset_gen: " << message << "\n";
  std::exit(1);
}

std::string read_file(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) fail("cannot read " + p.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path &p, const std::string &content) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  if (!out.write(content.data(), static_cast<std::streamsize>(content.size()))) fail("cannot write " + p.string());
}

std::string sha256(const std::string &data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr)) fail("sha256 failed");
  return std::string(reinterpret_cast<char *>(digest), len);
}

std::string base64(const std::string &bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                          reinterpret_cast<const unsigned char *>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string compress(const std::string &data) {
  std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
  if (size == 0) size = data.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const uint8_t *>(data.data()), &size,
                             reinterpret_cast<uint8_t *>(out.data())))
    fail("brotli compression failed");
  out.resize(size);
  return out;
}

std::string icon_pixels(const fs::path &png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, png.c_str())) fail("cannot read icon " + png.string());
  if (image.width != 32 || image.height != 32) fail("the window icon must be 32x32: " + png.string());
  image.format = PNG_FORMAT_RGBA;
  std::string pixels(PNG_IMAGE_SIZE(image), '\0');
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) fail("cannot decode icon " + png.string());
  if (pixels.size() != 4096) fail("unexpected icon size");
  return pixels;
}

// A C++ string literal of arbitrary bytes.
std::string literal(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\' || c == '?' || c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out + "\"";
}

// The path as the assembler's .incbin wants it.
std::string asm_path(const fs::path &p) {
  std::string out;
  for (char c : fs::absolute(p).string()) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// Script order: paths compared without regard to case, letters as capitals.
bool script_less(const std::string &a, const std::string &b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto up = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
    return static_cast<unsigned char>(up(x)) < static_cast<unsigned char>(up(y));
  });
}

bool ends_with(const std::string &s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

int main(int argc, char **argv) {
  fs::path input, icon, out;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--input") input = argv[i + 1];
    else if (flag == "--icon") icon = argv[i + 1];
    else if (flag == "--out") out = argv[i + 1];
    else fail("unknown option " + flag);
  }
  if (input.empty() || icon.empty() || out.empty()) fail("usage: --input DIR --icon PNG --out DIR");
  if (!fs::is_directory(input)) fail("no such folder " + input.string());
  fs::create_directories(out);

  std::vector<File> files;
  for (const auto &entry : fs::recursive_directory_iterator(input, fs::directory_options::follow_directory_symlink)) {
    if (!entry.is_regular_file()) continue;
    std::string rel = fs::relative(entry.path(), input).generic_string();
    files.push_back({"/" + rel, read_file(entry.path()), 0});
  }
  std::sort(files.begin(), files.end(), [](const File &a, const File &b) { return a.key < b.key; });
  if (std::none_of(files.begin(), files.end(), [](const File &f) { return f.key == "/index.html"; }))
    fail(input.string() + " has no index.html: every unknown path falls back to it");

  // One stream per distinct content.
  std::vector<Stream> streams;
  std::map<std::string, std::size_t> by_digest;
  for (File &f : files) {
    auto [it, inserted] = by_digest.emplace(sha256(f.content), streams.size());
    if (inserted) streams.push_back({&f.content, {}, 0});
    f.stream = it->second;
  }
  {
    std::atomic<std::size_t> next{0};
    unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    std::vector<std::thread> pool;
    for (unsigned w = 0; w < workers; ++w)
      pool.emplace_back([&] {
        for (std::size_t i; (i = next++) < streams.size();) streams[i].compressed = compress(*streams[i].content);
      });
    for (auto &t : pool) t.join();
  }
  std::string blob;
  for (Stream &s : streams) {
    s.offset = blob.size();
    blob += s.compressed;
  }

  std::vector<std::string> keys;
  for (const File &f : files) keys.push_back(f.key);
  auto index = build_perfect_hash(keys);
  if (!index) fail("duplicate keys");
  std::vector<const File *> by_slot(files.size(), nullptr);
  for (std::size_t i = 0; i < files.size(); ++i) by_slot[index->slot_of_key[i]] = &files[i];

  std::vector<std::pair<std::string, std::string>> scripts;  // key, hash text
  for (const File &f : files)
    if (ends_with(f.key, ".js")) scripts.emplace_back(f.key, "'sha256-" + base64(sha256(f.content)) + "'");
  std::stable_sort(scripts.begin(), scripts.end(),
                   [](const auto &a, const auto &b) { return script_less(a.first, b.first); });

  write_file(out / "assets.bin", blob);
  write_file(out / "icon.rgba", icon_pixels(icon));

  std::ostringstream cpp;
  cpp << "// Generated at build time from the built web UI; do not edit.\n"
      << "#include <array>\n#include <cstdint>\n#include <span>\n\n"
      << "#include \"app_context.hpp\"\n#include \"embedded_asset_table.hpp\"\n\n"
      << "extern \"C\" const std::uint8_t quorvant_asset_blob[];\n"
      << "extern \"C\" const std::uint8_t quorvant_window_icon_rgba[];\n\n"
      << "asm(\".pushsection .rodata.quorvant_assets,\\\"a\\\",@progbits\\n\"\n"
      << "    \".balign 16\\n.globl quorvant_asset_blob\\n.hidden quorvant_asset_blob\\n\"\n"
      << "    \".type quorvant_asset_blob,@object\\nquorvant_asset_blob:\\n\"\n"
      << "    \".incbin \\\"" << asm_path(out / "assets.bin") << "\\\"\\n.byte 0\\n\"\n"
      << "    \".balign 16\\n.globl quorvant_window_icon_rgba\\n.hidden quorvant_window_icon_rgba\\n\"\n"
      << "    \".type quorvant_window_icon_rgba,@object\\nquorvant_window_icon_rgba:\\n\"\n"
      << "    \".incbin \\\"" << asm_path(out / "icon.rgba") << "\\\"\\n\"\n"
      << "    \".popsection\\n\");\n\n"
      << "namespace quorvant {\nnamespace {\n\n"
      << "// " << files.size() << " files, " << streams.size() << " streams, " << blob.size()
      << " bytes compressed.\n"
      << "const EmbeddedAsset entries[] = {\n";
  for (const File *f : by_slot) {
    const Stream &s = streams[f->stream];
    cpp << "    {" << literal(f->key) << ", quorvant_asset_blob + " << s.offset << ", " << s.compressed.size()
        << "},\n";
  }
  cpp << "};\n\nconstexpr assets::Displacement displacements[] = {\n";
  for (const auto &d : index->displacements) cpp << "    {" << d.d1 << "u, " << d.d2 << "u},\n";
  cpp << "};\n\n";
  if (!scripts.empty()) {
    cpp << "constexpr ScriptHash script_hashes[] = {\n";
    for (const auto &[key, hash] : scripts)
      cpp << "    {ScriptHashKind::script, " << literal(hash) << "},  // " << key << "\n";
    cpp << "};\n\n";
  }
  cpp << "constexpr std::uint64_t hash_key = " << index->hash_key << "ull;\n\n"
      << "const EmbeddedAssetTable table{entries, displacements, hash_key, "
      << (scripts.empty() ? "{}" : "script_hashes") << ", PageHashMap{{}, {}, hash_key}};\n\n"
      << "}  // namespace\n\n"
      << "const EmbeddedAssetTable &embedded_asset_table() { return table; }\n\n"
      << "std::span<const std::uint8_t, window_icon_size> window_icon_pixels() {\n"
      << "  return std::span<const std::uint8_t, window_icon_size>(quorvant_window_icon_rgba, window_icon_size);\n"
      << "}\n\n"
      << "}  // namespace quorvant\n";
  write_file(out / "assets_table.cpp", cpp.str());
  std::cout << "embedded web UI: " << files.size() << " files, " << streams.size() << " streams, "
            << blob.size() << " bytes compressed\n";
  return 0;
}
