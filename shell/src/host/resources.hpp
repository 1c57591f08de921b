// The table of things the page holds by id ("rid"): open files, line readers and
// file watches. Ids start at 1 and are never reused while the process runs.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace quorvant::host {

class Resource {
 public:
  virtual ~Resource() = default;
};

class ResourceTable {
 public:
  std::uint32_t add(std::shared_ptr<Resource> resource);
  // The resource of that id when it is a T, else null.
  template <class T>
  std::shared_ptr<T> get(std::uint32_t rid) {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(rid);
    if (found == entries_.end()) return nullptr;
    return std::dynamic_pointer_cast<T>(found->second);
  }
  // Removes the entry; the resource is released when its last user is done.
  // Returns the removed resource (null when the id was unknown).
  std::shared_ptr<Resource> remove(std::uint32_t rid);

 private:
  std::mutex mutex_;
  std::uint32_t next_ = 1;
  std::map<std::uint32_t, std::shared_ptr<Resource>> entries_;
};

ResourceTable &resource_table();

}  // namespace quorvant::host
