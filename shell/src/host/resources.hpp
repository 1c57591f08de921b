// The table of things the page holds by id ("rid"): open files, line readers and
// file watches. Ids start at 1 and are never reused while the process runs. A page
// holds at most kMaxResources at a time, and everything it held is released when
// the next page loads (a reload included), so no page can exhaust the process's
// files.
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

inline constexpr std::size_t kMaxResources = 256;

class ResourceTable {
 public:
  // Throws std::runtime_error when the page already holds kMaxResources.
  std::uint32_t add(std::shared_ptr<Resource> resource);
  // Releases every entry (a new page starts with none); returns how many there were.
  std::size_t release_all();
  std::size_t size();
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
