#include "host/resources.hpp"

namespace quorvant::host {

std::uint32_t ResourceTable::add(std::shared_ptr<Resource> resource) {
  std::lock_guard lock(mutex_);
  auto rid = next_++;
  entries_.emplace(rid, std::move(resource));
  return rid;
}

std::shared_ptr<Resource> ResourceTable::remove(std::uint32_t rid) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(rid);
  if (found == entries_.end()) return nullptr;
  auto resource = std::move(found->second);
  entries_.erase(found);
  return resource;
}

ResourceTable &resource_table() {
  static ResourceTable *const table = new ResourceTable;  // outlives every worker
  return *table;
}

}  // namespace quorvant::host
