// The web UI carried inside the program: one Brotli stream per file, found by URL
// path through a perfect-hash index, decompressed on every request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "asset_index.hpp"

namespace quorvant {

struct EmbeddedAsset {
  std::string_view key;              // "/index.html"
  const std::uint8_t *data = nullptr;  // Brotli stream, stored in the program
  std::size_t size = 0;
};

enum class ScriptHashKind : std::uint8_t { script = 0 };

struct ScriptHash {
  ScriptHashKind kind = ScriptHashKind::script;
  std::string_view value;  // "'sha256-<base64>'"
};

// A perfect-hash map from an HTML key to the hashes of its inline scripts.
struct PageHashEntry {
  std::string_view key;
  std::span<const ScriptHash> hashes;
};
struct PageHashMap {
  std::span<const PageHashEntry> entries;
  std::span<const assets::Displacement> displacements;
  std::uint64_t hash_key = 0;
};

struct EmbeddedAssetTable {
  std::span<const EmbeddedAsset> entries;  // in slot order
  std::span<const assets::Displacement> displacements;
  std::uint64_t hash_key = 0;
  std::span<const ScriptHash> script_hashes;
  PageHashMap page_hashes;

  // The entry stored under exactly this key, or null.
  const EmbeddedAsset *find(std::string_view key) const;
  // The decompressed bytes of the entry, or nothing (missing key or a stream that
  // does not decompress).
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;
  // The script hashes followed by the page's own inline-script hashes.
  std::vector<ScriptHash> script_hashes_of_page(std::string_view html_key) const;
};

// Decompresses one Brotli stream in 4096-byte windows; nothing when it is corrupt
// or truncated.
std::optional<std::vector<std::uint8_t>> brotli_decompress(const std::uint8_t *data, std::size_t size);

// The table generated from the built web UI at build time.
const EmbeddedAssetTable &embedded_asset_table();

// ---- serving the local origin ----

// The lookup key for a request path (percent-encoded, without query and fragment):
// trailing "/" dropped, decoded, "" -> "index.html", components split on "/" and
// "\", empty and "." dropped.
std::string asset_key_for_path(std::string_view request_path);

// The decoded request path as used for the content type ("" becomes "index.html",
// one leading "/" removed).
std::string decoded_request_path(std::string_view request_path);

// Content type of a response: the bytes' signature first (except for .svg paths),
// then the path's extension.
std::string content_type_for(std::string_view decoded_path, std::span<const std::uint8_t> body);

// A recognised file signature (PNG, JPEG, GIF, WebP, fonts, PDF, ...) or "".
std::string sniff_content_type(std::span<const std::uint8_t> body);

struct AssetResponse {
  int status = 200;
  std::string key;           // the entry that answered, after the fallbacks
  std::string content_type;
  std::vector<std::uint8_t> body;
};

// Answers a request of the local origin from the table, with the fallbacks key,
// key.html, key/index.html, /index.html. Nothing only if not even /index.html
// can be read.
std::optional<AssetResponse> serve_asset(const EmbeddedAssetTable &table, std::string_view request_path);

// Replaces invalid UTF-8 sequences with U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace quorvant
