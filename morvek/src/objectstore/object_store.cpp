/*
 * Turns an object name into one blocking libcurl request and reduces the outcome to a bool or an
 * optional body. The three public calls go through request(), which checks and encodes the name,
 * loads the settings, runs the transfer on a fresh handle and returns a Reply. A bad name, bad
 * settings or failed curl setup throws Failure, while a failed transfer or an unwelcome HTTP
 * status is logged and comes back as false or nullopt. The one-time libcurl initialisation is the
 * only state that requests share here.
 */
#include "objectstore/object_store.hpp"

#include "boundary.hpp"
#include "settings.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

namespace morvek::objectstore {
namespace {

// If the initialisation throws, the once_flag stays unset, so the next request tries again.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw Failure("curl_global_init failed");
  });
}

struct Store {
  std::string base;
  std::string user;
  std::string password;
  long timeout_seconds;
};

Store store_settings() {
  Settings s = load_settings();
  // The timeout loses its fraction but is at least one second: 7.9 becomes 7 and 0.2 becomes 1.
  // Zero would turn the stall check off in libcurl.
  Store st{s.text("objectStore.writeBase"), s.text("objectStore.writeUser"),
           s.text("objectStore.writePassword"),
           static_cast<long>(std::max(1.0, s.number("objectStore.timeoutSeconds", 20)))};
  if (st.base.rfind("http://", 0) != 0 && st.base.rfind("https://", 0) != 0)
    throw Failure("objectStore.writeBase is not an http(s) address");
  // back() needs a non-empty string, which the prefix check above ensures.
  if (st.base.back() != '/') st.base += '/';
  return st;
}

struct CurlDeleter {
  void operator()(CURL *c) const { curl_easy_cleanup(c); }
};

// The view borrows the caller's bytes, which must stay alive until the transfer ends.
struct Upload {
  std::string_view data;
  size_t offset = 0;
};

// Hands out the next piece and advances the offset: 10 bytes with room for 4 go as 4, 4 and 2. A
// return of 0 means the end to libcurl.
size_t read_body(char *buf, size_t size, size_t n, void *user) {
  auto *u = static_cast<Upload *>(user);
  size_t len = std::min(size * n, u->data.size() - u->offset);
  std::memcpy(buf, u->data.data() + u->offset, len);
  u->offset += len;
  return len;
}

// Returning any other count than was delivered makes libcurl abort the transfer.
size_t write_body(char *buf, size_t size, size_t n, void *user) {
  static_cast<std::string *>(user)->append(buf, size * n);
  return size * n;
}

// Without a write callback libcurl would print the reply body to stdout.
size_t discard_body(char *, size_t size, size_t n, void *) { return size * n; }

struct Reply {
  bool transferred = false;  // an HTTP reply arrived
  long status = 0;
  std::string body;
};

// One request; the credential goes to libcurl only and never into a log line.
Reply request(const char *method, std::string_view name, const std::string_view *upload,
              bool keep_body) {
  global_init();
  const std::string encoded = encode_object_name(name);
  const Store st = store_settings();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) throw Failure("curl_easy_init failed");
  CURL *c = curl.get();
  const std::string url = st.base + encoded;
  Reply reply;
  Upload body{upload ? *upload : std::string_view()};
  char error[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect is not followed, so its 3xx status reaches ok() and counts as failure.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
  curl_easy_setopt(c, CURLOPT_USERNAME, st.user.c_str());
  curl_easy_setopt(c, CURLOPT_PASSWORD, st.password.c_str());
  // Bounded when the store is unreachable or stalls, without cutting off a large body
  // that is still moving.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, st.timeout_seconds);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, st.timeout_seconds);

  struct curl_slist *headers = nullptr;
  if (upload) {
    // This option alone makes the request a PUT; the method text then serves only the log.
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, read_body);
    curl_easy_setopt(c, CURLOPT_READDATA, &body);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(upload->size()));
    headers = curl_slist_append(headers, "Content-Type: application/octet-stream");
    // A header with no value removes it, so the upload does not wait for a 100 Continue.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  } else if (std::strcmp(method, "GET") != 0) {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method);
  }
  if (keep_body) {
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply.body);
  } else {
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard_body);
  }

  CURLcode rc = curl_easy_perform(c);
  // libcurl does not copy the list, so it is freed only after the transfer; null is accepted.
  curl_slist_free_all(headers);
  if (rc != CURLE_OK) {
    log_line(method, std::string(name) + ": " + (error[0] ? error : curl_easy_strerror(rc)));
    return reply;
  }
  reply.transferred = true;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
  return reply;
}

bool ok(const Reply &r) { return r.transferred && r.status >= 200 && r.status < 300; }

// Silent when nothing was transferred, because request() has already logged that.
void log_status(const char *method, std::string_view name, const Reply &r) {
  if (r.transferred && !ok(r))
    log_line(method, std::string(name) + ": HTTP " + std::to_string(r.status));
}

}  // namespace

std::string encode_object_name(std::string_view name) {
  if (name.empty()) throw Failure("empty object name");
  if (name.front() == '/') throw Failure("object name starts with /");
  for (unsigned char ch : name)
    if (ch < 0x20 || ch == 0x7F || ch == '\\') throw Failure("object name has a forbidden character");
  std::string out;
  size_t start = 0;
  while (true) {
    size_t slash = name.find('/', start);
    std::string_view seg = name.substr(start, slash == std::string_view::npos ? std::string_view::npos
                                                                               : slash - start);
    // This also rejects "a//b" and "a/". A zero length would make curl_easy_escape measure to the
    // terminator instead, beyond the segment.
    if (seg.empty() || seg == "." || seg == "..")
      throw Failure("object name has an empty, . or .. segment");
    // Segments are escaped separately because a slash would become %2F: "a b/c" gives "a%20b/c".
    char *esc = curl_easy_escape(nullptr, seg.data(), static_cast<int>(seg.size()));
    if (!esc) throw Failure("cannot encode object name");
    out += esc;
    curl_free(esc);
    if (slash == std::string_view::npos) break;
    out += '/';
    start = slash + 1;
  }
  return out;
}

bool put(std::string_view name, std::string_view bytes) {
  Reply r = request("PUT", name, &bytes, false);
  log_status("PUT", name, r);
  return ok(r);
}

std::optional<std::string> get(std::string_view name) {
  Reply r = request("GET", name, nullptr, true);
  log_status("GET", name, r);
  if (!ok(r)) return std::nullopt;
  return std::move(r.body);
}

bool remove(std::string_view name) {
  Reply r = request("DELETE", name, nullptr, false);
  // An absent object already meets the goal, so 404 is success and is not logged.
  if (r.transferred && r.status == 404) return true;
  log_status("DELETE", name, r);
  return ok(r);
}

}  // namespace morvek::objectstore
