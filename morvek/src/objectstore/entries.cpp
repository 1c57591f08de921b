// The object-store entry points.
#include "morvek.h"

#include "boundary.hpp"
#include "common/base64.hpp"
#include "objectstore/object_store.hpp"

namespace ms = morvek::objectstore;

namespace {

bool upload(const char *name, const char *content) {
  std::string n = morvek::arg(name, "szObjectName");
  auto bytes = morvek::base64_decode(morvek::arg(content, "szFileContent"));
  if (!bytes) throw morvek::Failure("szFileContent is not base64");
  return ms::put(n, *bytes);
}

std::optional<std::string> download(const char *name, const char *path) {
  std::string n = morvek::arg(name, "szObjectName");
  // The library never writes downloads to disk: a path chosen by the page would
  // escape the folders the shell allows it.
  if (!morvek::arg(path, "szFilePath").empty()) throw morvek::Failure("szFilePath must be empty");
  auto bytes = ms::get(n);
  if (!bytes) return std::nullopt;
  return morvek::base64_encode(*bytes);
}

}  // namespace

extern "C" {

bool upload_file(const char *szObjectName, const char *szFileContent) {
  return morvek::bool_entry("upload_file", [&] { return upload(szObjectName, szFileContent); });
}

bool delete_file(const char *szObjectName) {
  return morvek::bool_entry("delete_file", [&] { return ms::remove(morvek::arg(szObjectName, "szObjectName")); });
}

const char *download_file(const char *szObjectName, const char *szFilePath) {
  return morvek::nullable_text_entry("download_file", [&] { return download(szObjectName, szFilePath); });
}

}  // extern "C"
