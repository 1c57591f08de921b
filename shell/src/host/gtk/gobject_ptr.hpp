// Owning handles for GLib objects and errors, so no path leaks a reference.
#pragma once

#include <glib-object.h>

#include <utility>

namespace quorvant::host {

template <typename T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  // Takes over a reference the caller owns (a "transfer full" result).
  explicit GObjectPtr(T *owned) : p_(owned) {}
  static GObjectPtr ref(T *borrowed) { return GObjectPtr(borrowed ? static_cast<T *>(g_object_ref(borrowed)) : nullptr); }
  GObjectPtr(const GObjectPtr &o) : p_(o.p_ ? static_cast<T *>(g_object_ref(o.p_)) : nullptr) {}
  GObjectPtr(GObjectPtr &&o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GObjectPtr &operator=(GObjectPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~GObjectPtr() {
    if (p_) g_object_unref(p_);
  }
  T *get() const { return p_; }
  T *release() { return std::exchange(p_, nullptr); }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T *p_ = nullptr;
};

class GErrorPtr {
 public:
  GErrorPtr() = default;
  GErrorPtr(const GErrorPtr &) = delete;
  GErrorPtr &operator=(const GErrorPtr &) = delete;
  ~GErrorPtr() {
    if (e_) g_error_free(e_);
  }
  GError **out() { return &e_; }
  GError *get() const { return e_; }
  const char *message() const { return e_ ? e_->message : "unknown error"; }
  explicit operator bool() const { return e_ != nullptr; }

 private:
  GError *e_ = nullptr;
};

// Runs `fn` on the GTK main thread (at once when called there).
template <typename Fn>
void on_main_thread(Fn fn) {
  auto *boxed = new Fn(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<Fn *>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<Fn *>(data); });
}

}  // namespace quorvant::host
