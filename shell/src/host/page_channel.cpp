/*
 * Builds and parses the fixed header of a frame, builds the front of a call's body, and writes a
 * list of buffers to a socket. Numbers are copied as raw memory, so both ends must share byte
 * order and field widths. The sender takes separate pieces, so a header and a long text need not
 * be joined first.
 */
#include "host/page_channel.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quorvant::host::channel {

namespace {

template <typename T>
void put(std::string &out, T value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.append(bytes, sizeof(T));
}

}  // namespace

void write_header(const Header &header, std::uint8_t out[header_size]) {
  std::memcpy(out, &header.kind, 4);
  std::memcpy(out + 4, &header.id, 4);
  std::memcpy(out + 8, &header.length, 8);
}

Header read_header(const std::uint8_t in[header_size]) {
  Header header;
  std::memcpy(&header.kind, in, 4);
  std::memcpy(&header.id, in + 4, 4);
  std::memcpy(&header.length, in + 8, 8);
  return header;
}

std::string header_text(std::uint32_t kind, std::uint32_t id, std::uint64_t length) {
  std::uint8_t bytes[header_size];
  write_header({kind, id, length}, bytes);
  return std::string(reinterpret_cast<const char *>(bytes), header_size);
}

std::string call_front(std::string_view name, std::uint64_t json_size, const std::vector<std::string_view> &keys,
                       const std::vector<std::uint64_t> &size_hints, std::uint64_t json_hint) {
  std::string out;
  out.reserve(4 + name.size() + 12 + keys.size() * 16);
  put<std::uint32_t>(out, std::uint32_t(name.size()));
  out.append(name);
  put<std::uint64_t>(out, json_size);
  // Only the two marker lengths are followed by a hint. A plain length has no such field, so a
  // reader must branch the same way to find the text count.
  if (json_size == json_in_pieces || json_size == bytes_in_pieces) put<std::uint64_t>(out, json_hint);
  put<std::uint32_t>(out, std::uint32_t(keys.size()));
  for (std::size_t i = 0; i < keys.size(); ++i) {
    put<std::uint32_t>(out, std::uint32_t(keys[i].size()));
    out.append(keys[i]);
    // A key without a hint gets 0, so the fields stay in step.
    put<std::uint64_t>(out, i < size_hints.size() ? size_hints[i] : 0);
  }
  return out;
}

bool send_all(int fd, iovec *pieces, std::size_t count) {
  std::size_t at = 0;
  while (at < count) {
    if (pieces[at].iov_len == 0) {
      ++at;
      continue;
    }
    msghdr message{};
    message.msg_iov = pieces + at;
    message.msg_iovlen = std::min<std::size_t>(count - at, 64);
    ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    // An interrupted call is retried with the same pieces; any other error ends the send, EAGAIN
    // included.
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    // A send may stop inside a piece. With pieces of 16 and 100 bytes and 50 sent, the first step
    // takes 16 and moves on, the second takes 34 and leaves 66 for the next round.
    for (auto n = std::size_t(sent); n > 0;) {
      const std::size_t step = std::min(n, pieces[at].iov_len);
      pieces[at].iov_base = static_cast<char *>(pieces[at].iov_base) + step;
      pieces[at].iov_len -= step;
      n -= step;
      if (pieces[at].iov_len == 0) ++at;
    }
  }
  return true;
}

}  // namespace quorvant::host::channel
