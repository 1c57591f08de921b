/*
 * Builds the content-security policy text for one HTML page. Its script sources are a fixed part,
 * the asset table's hashes for that page, a hash of each inline script found in the HTML, and the
 * editor's origin if it has a plain form. The HTML passed in must be the text the page is served
 * with, or the browser's own hashes will not match.
 */
#include "host/page_policy.hpp"

#include <glib.h>

#include <cctype>

namespace quorvant::host {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string sha256_source(std::string_view text) {
  GChecksum *checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar *>(text.data()), static_cast<gssize>(text.size()));
  guint8 digest[32];
  // Holds the buffer's size going in and the bytes written coming out: 32, which make 44 base64
  // characters.
  gsize length = sizeof digest;
  g_checksum_get_digest(checksum, digest, &length);
  g_checksum_free(checksum);
  gchar *encoded = g_base64_encode(digest, length);
  std::string out = "'sha256-" + std::string(encoded) + "'";
  g_free(encoded);
  return out;
}

// An origin is written into the header as it stands: only scheme://host[:port].
bool plain_origin(std::string_view origin) {
  // A space or a semicolon would add a source or end the directive, so the loop below refuses
  // them, and a slash after the host too.
  if (!(origin.starts_with("https://") || origin.starts_with("http://"))) return false;
  for (char c : origin.substr(origin.find("//") + 2))
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':')) return false;
  return true;
}

}  // namespace

std::vector<std::string> inline_script_hashes(std::string_view html) {
  std::vector<std::string> hashes;
  // Folding works byte by byte and keeps the length, so an offset found in the folded copy also
  // fits html. The hash is taken from html itself, because the case of the script's text counts.
  const std::string folded = lower(html);
  std::size_t at = 0;
  while ((at = folded.find("<script", at)) != std::string::npos) {
    const std::size_t open_end = folded.find('>', at);
    if (open_end == std::string::npos) break;
    const std::size_t close = folded.find("</script", open_end);
    if (close == std::string::npos) break;
    const std::string_view attributes = std::string_view(folded).substr(at + 7, open_end - at - 7);
    if (attributes.find("src") == std::string_view::npos)
      hashes.push_back(sha256_source(html.substr(open_end + 1, close - open_end - 1)));
    // The closing tag has a slash after its bracket, so the next search cannot match it again.
    at = close;
  }
  return hashes;
}

std::string page_security_policy(const EmbeddedAssetTable &table, std::string_view html_key, std::string_view html,
                                 std::string_view editor_origin) {
  std::string scripts = "script-src 'self' 'wasm-unsafe-eval'";
  for (const auto &hash : table.script_hashes_of_page(html_key)) (scripts += ' ') += hash.value;
  for (const auto &hash : inline_script_hashes(html)) (scripts += ' ') += hash;
  if (plain_origin(editor_origin)) (scripts += ' ') += editor_origin;
  return scripts + "; worker-src 'self' blob:; object-src 'none'; base-uri 'none'";
}

}  // namespace quorvant::host
