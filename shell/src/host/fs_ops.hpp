// The file-system operations that block (everything but watch/unwatch). They run
// on a worker thread; every path argument goes through checked_fs_path first.
#pragma once

#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "host/scopes.hpp"
#include "lib/command_call.hpp"

namespace quorvant::host {

struct FsContext {
  PathScope scope;
  ScopeFolders folders;
};

// Whether the fs set has an operation of that name.
bool is_fs_operation(const std::string &operation);

// Runs one operation. `args` is the call's JSON object; `body` the raw bytes of a
// write_file/write call sent as a byte body (null otherwise). Returns the answer
// or throws (Refusal / std::runtime_error) with the failure text.
using ByteSpan = std::span<const std::uint8_t>;
nlohmann::json run_fs_operation(const std::string &operation, const nlohmann::json &args,
                                const ByteSpan *body, const FsContext &context);

// Splits a framed byte body (4-byte little-endian header length, the JSON header,
// then the data): returns the header and sets `data_offset` to where the data
// starts, so a large body is never copied. Throws when it is malformed.
nlohmann::json split_framed_body(const Bytes &body, std::size_t &data_offset);

// Resource closing shared with resources|close and fs|unwatch.
bool close_resource(std::uint32_t rid);

}  // namespace quorvant::host
