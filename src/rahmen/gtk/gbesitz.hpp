#pragma once
// Move-only owners for GObject references, other GLib values and g_malloc'd memory, so no logic
// unrefs or frees by hand. GLib only: the web-process extension uses them too.
#include <glib-object.h>

#include <utility>

namespace kelbo::rahmen {

// The owner of one reference to a GLib value that is dropped with `Freigabe` (GVariant, GBytes,
// WebKit's boxed types; GObjects through GBesitz).
template <class T, auto Freigabe>
class GEigen {
 public:
  GEigen() = default;
  // Takes over one reference (transfer full).
  explicit GEigen(T* p) : p_(p) {}
  GEigen(const GEigen&) = delete;
  GEigen& operator=(const GEigen&) = delete;
  GEigen(GEigen&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GEigen& operator=(GEigen&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  ~GEigen() { reset(); }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T* loslassen() { return std::exchange(p_, nullptr); }
  void reset() {
    if (p_) Freigabe(p_);
    p_ = nullptr;
  }

 protected:
  T* p_ = nullptr;
};

template <class T>
void objekt_freigeben(T* p) {
  g_object_unref(p);
}

// The owner of one GObject reference.
template <class T>
class GBesitz : public GEigen<T, &objekt_freigeben<T>> {
 public:
  using GEigen<T, &objekt_freigeben<T>>::GEigen;

  // Adds a reference of its own (transfer none).
  static GBesitz teilen(T* p) {
    if (p) g_object_ref(p);
    return GBesitz(p);
  }
};

class GText {
 public:
  explicit GText(gchar* p = nullptr) : p_(p) {}
  GText(const GText&) = delete;
  GText& operator=(const GText&) = delete;
  ~GText() { g_free(p_); }
  const gchar* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  gchar* p_;
};

// A GError, also as the out-parameter of a call that can fail.
class GFehler : public GEigen<GError, &g_error_free> {
 public:
  using GEigen<GError, &g_error_free>::GEigen;
  GError** aus() { return &p_; }
  const char* text() const { return p_ ? p_->message : ""; }
};

using GBytesBesitz = GEigen<GBytes, &g_bytes_unref>;
using GVariantBesitz = GEigen<GVariant, &g_variant_unref>;

// A GBytes over the container's own memory, which it keeps until the last reference is gone:
// no copy of the bytes.
template <class Behaelter>
GBytesBesitz gbytes_uebernehmen(Behaelter inhalt) {
  auto* besitz = new Behaelter(std::move(inhalt));
  return GBytesBesitz(g_bytes_new_with_free_func(besitz->data(), besitz->size(),
                                                 [](gpointer p) { delete static_cast<Behaelter*>(p); }, besitz));
}

}  // namespace kelbo::rahmen
