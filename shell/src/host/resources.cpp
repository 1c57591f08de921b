/*
 * Keeps what the page holds in a map under one mutex and hands out increasing ids. Whatever leaves
 * the map is moved out under the lock but destroyed after it, so a slow destructor does not block
 * other callers.
 */
#include "host/resources.hpp"

#include <stdexcept>
#include <string>

namespace quorvant::host {

std::uint32_t ResourceTable::add(std::shared_ptr<Resource> resource) {
  std::lock_guard lock(mutex_);
  // Checked before an id is taken, so a refused call uses none up.
  if (entries_.size() >= kMaxResources)
    throw std::runtime_error("too many open files, line readers and watches (at most " +
                             std::to_string(kMaxResources) + "): close some first");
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

std::size_t ResourceTable::release_all() {
  // Declared outside the locked block so that a destructor calling back into the table cannot
  // deadlock.
  std::map<std::uint32_t, std::shared_ptr<Resource>> released;
  {
    std::lock_guard lock(mutex_);
    released.swap(entries_);
  }
  return released.size();  // released here, outside the lock
}

std::size_t ResourceTable::size() {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

ResourceTable &resource_table() {
  static ResourceTable *const table = new ResourceTable;  // outlives every worker
  return *table;
}

}  // namespace quorvant::host
