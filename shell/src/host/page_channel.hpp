// The frames of the page channel: a socket between the shell and the page's own
// process, over which the page's bridge sends calls and the shell their answers,
// past the web view's message serialisation and the window's main thread.
//
// Every frame is a 16-byte header (kind, call id, body length; the machine's byte
// order: both ends run on it) and a body.
//  - A call:   u32 name length | name | u64 JSON length | u32 text count
//              | count x (u32 key length | key | u64 size hint) | JSON
//              (a JSON length of `json_in_pieces` is followed by a u64 size hint
//              instead of the JSON: the JSON then comes first, in pieces, as below;
//              one of `bytes_in_pieces` by the u64 length of a byte body, which
//              is the call's payload and comes in pieces in place of any JSON)
//  - Its long text members follow, in the order of their keys, each as pieces
//    (a body of UTF-8 each) and an end (no body). The page's process turns a long
//    text into UTF-8 a piece at a time, between the page's own tasks, and other
//    calls' frames may come between the pieces. The hint (the text's UTF-16 length,
//    which its UTF-8 is at least) lets the shell take it into one buffer.
//  - An answer: the answer's JSON text ({"ok":..,"value":..}).
// The shell trusts nothing of a frame: the page's process runs the page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/uio.h>

namespace quorvant::host::channel {

inline constexpr std::uint32_t kind_call = 0x51564331;    // "1CVQ"
inline constexpr std::uint32_t kind_piece = 0x51564531;   // "1PVQ"
inline constexpr std::uint32_t kind_end = 0x51564631;     // "1EVQ"
inline constexpr std::uint32_t kind_answer = 0x51564131;  // "1AVQ"
inline constexpr std::size_t header_size = 16;

// Bounds of one call, checked before anything is copied.
inline constexpr std::size_t max_name = 1024;
inline constexpr std::uint64_t json_in_pieces = ~std::uint64_t(0);
inline constexpr std::uint64_t bytes_in_pieces = ~std::uint64_t(1);
inline constexpr std::size_t max_bytes = 1024u << 20;  // as a posted byte body
inline constexpr std::size_t bytes_piece = 2u << 20;
inline constexpr std::size_t max_json = 64u << 20;  // as a posted JSON body
inline constexpr std::size_t max_texts = 60u << 20;  // the UTF-8 of 20 Mi UTF-16 units
inline constexpr std::size_t max_text_count = 64;
inline constexpr std::size_t max_key = 1024;
inline constexpr std::size_t max_call_body = 4 + max_name + 16 + 4 + max_text_count * (4 + max_key + 8) + max_json;
// A piece, as the page cuts them: of a text, 1 Mi UTF-16 units (up to three bytes
// each); of a byte body, 2 MiB.
inline constexpr std::size_t piece_units = 1u << 20;
inline constexpr std::size_t max_piece = 3 * piece_units;
static_assert(bytes_piece <= max_piece);

// The pages that may have a channel: the local origin's.
inline constexpr std::string_view page_prefix = "quorvant://localhost/";

// The user messages between the page's process and the view that hand over the
// socket: the page asks with the bridge's token, the shell answers with one end.
inline constexpr const char *open_message = "quorvant-channel-open";

struct Header {
  std::uint32_t kind = 0;
  std::uint32_t id = 0;
  std::uint64_t length = 0;
};

void write_header(const Header &header, std::uint8_t out[header_size]);
Header read_header(const std::uint8_t in[header_size]);

// The front of a call's body (everything before its JSON, which follows it). A
// JSON sent in pieces has `json_hint` (its UTF-16 length) and `json_size` ==
// json_in_pieces; a byte body, its length and bytes_in_pieces.
std::string call_front(std::string_view name, std::uint64_t json_size, const std::vector<std::string_view> &keys,
                       const std::vector<std::uint64_t> &size_hints, std::uint64_t json_hint = 0);

// A header, as bytes.
std::string header_text(std::uint32_t kind, std::uint32_t id, std::uint64_t length);

// Sends every byte of `pieces` (advancing them as they go); false once the socket
// fails. Never raises SIGPIPE.
bool send_all(int fd, iovec *pieces, std::size_t count);

}  // namespace quorvant::host::channel
