/*
 * Serves the embedded web UI: it turns a request path into an asset key, finds the compressed
 * entry, unpacks it and picks a content type. serve_asset drives this, trying several keys in turn
 * through EmbeddedAssetTable::get, which joins the hash lookup in find with brotli_decompress. The
 * path is decoded once for the key and once for the content type, both through
 * decoded_request_path. Nothing is cached here, so each request unpacks its asset anew.
 */
#include "embedded_asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cstring>

namespace quorvant {

// The hash gives a slot for any text, even one that is not in the table, so the stored key has to
// be compared before the entry counts as found.
const EmbeddedAsset *EmbeddedAssetTable::find(std::string_view key) const {
  // The slot calculation needs at least one entry and one displacement.
  if (entries.empty() || displacements.empty()) return nullptr;
  std::size_t slot = assets::perfect_hash_slot(key, hash_key, displacements.data(), displacements.size(),
                                               entries.size());
  const EmbeddedAsset &entry = entries[slot];
  return entry.key == key ? &entry : nullptr;
}

// Returns nothing both for an unknown key and for data that does not unpack, so callers cannot
// tell the two apart.
std::optional<std::vector<std::uint8_t>> EmbeddedAssetTable::get(std::string_view key) const {
  const EmbeddedAsset *entry = find(key);
  if (!entry) return std::nullopt;
  return brotli_decompress(entry->data, entry->size);
}

// Starts with the hashes common to all pages and appends those of this page. An unknown page gets
// the common ones alone.
std::vector<ScriptHash> EmbeddedAssetTable::script_hashes_of_page(std::string_view html_key) const {
  std::vector<ScriptHash> out(script_hashes.begin(), script_hashes.end());
  const PageHashMap &pages = page_hashes;
  if (!pages.entries.empty() && !pages.displacements.empty()) {
    std::size_t slot = assets::perfect_hash_slot(html_key, pages.hash_key, pages.displacements.data(),
                                                 pages.displacements.size(), pages.entries.size());
    if (pages.entries[slot].key == html_key)
      out.insert(out.end(), pages.entries[slot].hashes.begin(), pages.entries[slot].hashes.end());
  }
  return out;
}

// Feeds the input in pieces of up to 4096 bytes and collects the output through a buffer of the
// same size. The result is all or nothing: partial output is dropped on any failure.
std::optional<std::vector<std::uint8_t>> brotli_decompress(const std::uint8_t *data, std::size_t size) {
  constexpr std::size_t window = 4096;
  BrotliDecoderState *state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(size);
  std::uint8_t chunk[window];
  std::size_t offset = 0;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
  for (;;) {
    std::size_t in_len = std::min(window, size - offset);
    const std::uint8_t *in = data + offset;
    std::size_t avail_in = in_len;
    // One input piece can unpack to far more than one buffer, so the output is drained before more
    // input is offered.
    do {
      std::size_t avail_out = window;
      std::uint8_t *next_out = chunk;
      result = BrotliDecoderDecompressStream(state, &avail_in, &in, &avail_out, &next_out, nullptr);
      // avail_out is what remains free: with 1000 left, 3096 bytes were written.
      out.insert(out.end(), chunk, chunk + (window - avail_out));
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    // Counts only the bytes the decoder took, which is how leftovers after the end of the stream
    // show up in the final check.
    offset += in_len - avail_in;
    if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) break;
    // The decoder wants more but none is left; without this exit the loop would go on with empty
    // input.
    if (offset >= size) break;  // truncated stream
  }
  BrotliDecoderDestroyInstance(state);
  // Trailing bytes after the end of the stream make it corrupt as well.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || offset != size) return std::nullopt;
  return out;
}

// ---- request paths ----

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes in a single pass: "a%20b" becomes "a b", and "%2541" becomes "%41", not "A". A percent
// sign without two hex digits after it is kept as it stands.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// Has to run before decoding, so that an encoded "%3F" stays part of the path instead of starting
// a query.
std::string_view strip_query(std::string_view path) {
  std::size_t cut = path.find_first_of("?#");
  return cut == std::string_view::npos ? path : path.substr(0, cut);
}

std::string lower_extension(std::string_view path) {
  std::size_t dot = path.rfind('.');
  // With no dot the whole path serves as the extension, so "css" is looked up as "css".
  std::string_view ext = dot == std::string_view::npos ? path : path.substr(dot + 1);
  std::string out(ext);
  for (char &c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool starts_at(std::span<const std::uint8_t> b, std::size_t at, std::string_view sig) {
  // The size test comes first and keeps memcmp from reading past a short body.
  return b.size() >= at + sig.size() && std::memcmp(b.data() + at, sig.data(), sig.size()) == 0;
}

}  // namespace

// Copies valid UTF-8 unchanged and puts U+FFFD in place of the rest, so the result is always valid
// UTF-8.
std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
  std::size_t n = bytes.size(), i = 0;
  static constexpr char replacement[] = "\xEF\xBF\xBD";
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    // C0 and C1 are left out because they could only start overlong forms. The narrower
    // second-byte ranges below shut out overlong forms (E0, F0), surrogates (ED) and values above
    // U+10FFFF (F4).
    if (c >= 0xC2 && c <= 0xDF) need = 1;
    else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      out.append(replacement);
      ++i;
      continue;
    }
    // The maximal valid prefix of a sequence becomes one replacement character.
    std::size_t j = i + 1, got = 0;
    while (got < need && j < n) {
      unsigned char b = p[j];
      // The special range applies to the second byte only; later ones may be 80 to BF.
      unsigned char l = got == 0 ? lo : 0x80, h = got == 0 ? hi : 0xBF;
      if (b < l || b > h) break;
      ++j;
      ++got;
    }
    if (got == need) out.append(bytes.substr(i, j - i));
    else out.append(replacement);
    // Resumes at the byte that broke the sequence. E2 82 41 gives one replacement character and
    // then "A", so no good byte is lost.
    i = j;
  }
  return out;
}

// Drops the query and one trailing slash, decodes, then drops one leading slash. "/" is empty by
// then and becomes "index.html".
std::string decoded_request_path(std::string_view request_path) {
  std::string_view path = strip_query(request_path);
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string decoded = utf8_lossy(percent_decode(path));
  if (decoded.empty()) return "index.html";
  if (decoded.front() == '/') decoded.erase(0, 1);
  return decoded;
}

std::string asset_key_for_path(std::string_view request_path) {
  std::string decoded = decoded_request_path(request_path);
  std::string key;
  std::size_t start = 0;
  // Runs one step past the end so that the last part is flushed like the others.
  for (std::size_t i = 0; i <= decoded.size(); ++i) {
    if (i == decoded.size() || decoded[i] == '/' || decoded[i] == '\\') {
      std::string_view part(decoded.data() + start, i - start);
      // Empty and "." parts vanish, so "/a//./b/" yields "/a/b". A ".." part is kept as ordinary
      // text.
      if (!part.empty() && part != ".") {
        key.push_back('/');
        key.append(part);
      }
      start = i + 1;
    }
  }
  return key.empty() ? "/" : key;
}

// Judges by leading bytes alone and returns an empty string when nothing fits. Signatures holding
// zero bytes are given an explicit length, because a plain literal would end at the first zero.
std::string sniff_content_type(std::span<const std::uint8_t> b) {
  if (starts_at(b, 0, "\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts_at(b, 0, "\xFF\xD8\xFF")) return "image/jpeg";
  if (starts_at(b, 0, "GIF87a") || starts_at(b, 0, "GIF89a")) return "image/gif";
  // RIFF is a shared container, so the form name at offset 8 decides between image and sound.
  if (starts_at(b, 0, "RIFF") && starts_at(b, 8, "WEBP")) return "image/webp";
  if (starts_at(b, 0, "RIFF") && starts_at(b, 8, "WAVE")) return "audio/wav";
  // Two letters could easily begin a text, hence the extra demand on size.
  if (starts_at(b, 0, "BM") && b.size() > 14) return "image/bmp";
  if (starts_at(b, 0, std::string_view("\x00\x00\x01\x00", 4))) return "image/vnd.microsoft.icon";
  if (starts_at(b, 0, "wOF2")) return "font/woff2";
  if (starts_at(b, 0, "wOFF")) return "font/woff";
  if (starts_at(b, 0, std::string_view("\x00\x01\x00\x00\x00", 5))) return "font/ttf";
  if (starts_at(b, 0, "OTTO")) return "font/otf";
  if (starts_at(b, 0, "%PDF-")) return "application/pdf";
  if (starts_at(b, 0, "PK\x03\x04")) return "application/zip";
  if (starts_at(b, 0, "\x1F\x8B")) return "application/gzip";
  // The literal is split because the "a" would otherwise be read as a further hex digit of the
  // escape.
  if (starts_at(b, 0, std::string_view("\x00" "asm", 4))) return "application/wasm";
  if (starts_at(b, 0, "ID3")) return "audio/mpeg";
  if (starts_at(b, 0, "OggS")) return "audio/ogg";
  if (starts_at(b, 4, "ftyp")) return "video/mp4";
  if (starts_at(b, 0, "\x1A\x45\xDF\xA3")) return "video/webm";
  return "";
}

// The bytes win over the extension, except for a path ending in ".svg", which goes straight to the
// table. Text formats have no signature here and are settled by extension, with text/html as the
// fallback.
std::string content_type_for(std::string_view decoded_path, std::span<const std::uint8_t> body) {
  if (!ends_with(decoded_path, ".svg")) {
    std::string sniffed = sniff_content_type(body);
    if (!sniffed.empty() && sniffed != "text/plain") return sniffed;
  }
  std::string ext = lower_extension(decoded_path);
  struct Row {
    std::string_view ext, type;
  };
  static constexpr Row table[] = {
      {"css", "text/css"},         {"less", "text/css"},         {"sass", "text/css"},
      {"styl", "text/css"},        {"csv", "text/csv"},          {"html", "text/html"},
      {"ico", "image/vnd.microsoft.icon"}, {"js", "text/javascript"}, {"mjs", "text/javascript"},
      {"json", "application/json"}, {"jsonld", "application/ld+json"}, {"mp4", "video/mp4"},
      {"bin", "application/octet-stream"}, {"rtf", "application/rtf"}, {"svg", "image/svg+xml"},
      {"txt", "text/plain"},
  };
  for (const Row &row : table)
    if (row.ext == ext) return std::string(row.type);
  return "text/html";
}

std::optional<AssetResponse> serve_asset(const EmbeddedAssetTable &table, std::string_view request_path) {
  std::string decoded = decoded_request_path(request_path);
  std::string key = asset_key_for_path(request_path);
  // Tried in order: "/settings" looks for itself, "/settings.html", "/settings/index.html" and
  // then "/index.html", so an unknown route gets the start page.
  const std::string candidates[] = {key, key + ".html", key == "/" ? "/index.html" : key + "/index.html",
                                    "/index.html"};
  for (const std::string &candidate : candidates) {
    auto bytes = table.get(candidate);
    if (!bytes) continue;
    AssetResponse response;
    response.key = candidate;
    if (ends_with(candidate, ".html")) {
      std::string text = utf8_lossy(std::string_view(reinterpret_cast<const char *>(bytes->data()), bytes->size()));
      bytes->assign(text.begin(), text.end());
    }
    // Uses the requested path, not the key that answered. "/settings" served from "/index.html"
    // has no known extension and falls back to text/html. It must precede the move below, which
    // empties the bytes.
    response.content_type = content_type_for(decoded, *bytes);
    response.body = std::move(*bytes);
    return response;
  }
  return std::nullopt;
}

}  // namespace quorvant
