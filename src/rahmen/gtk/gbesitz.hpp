#pragma once
// Move-only owners for GObject references, other GLib values and g_malloc'd memory, so no logic
// unrefs or frees by hand. GLib only: the web-process extension uses them too.
#include <glib-object.h>

#include <utility>

namespace kelbo::rahmen {

template <class T>
class GBesitz {
 public:
  GBesitz() = default;
  // Takes over one reference (transfer full).
  explicit GBesitz(T* p) : p_(p) {}
  GBesitz(const GBesitz&) = delete;
  GBesitz& operator=(const GBesitz&) = delete;
  GBesitz(GBesitz&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GBesitz& operator=(GBesitz&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  ~GBesitz() { reset(); }

  // Adds a reference of its own (transfer none).
  static GBesitz teilen(T* p) {
    if (p) g_object_ref(p);
    return GBesitz(p);
  }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T* loslassen() { return std::exchange(p_, nullptr); }
  void reset() {
    if (p_) g_object_unref(p_);
    p_ = nullptr;
  }

 private:
  T* p_ = nullptr;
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

class GFehler {
 public:
  GFehler() = default;
  GFehler(const GFehler&) = delete;
  GFehler& operator=(const GFehler&) = delete;
  ~GFehler() {
    if (p_) g_error_free(p_);
  }
  GError** aus() { return &p_; }
  explicit operator bool() const { return p_ != nullptr; }
  const char* text() const { return p_ ? p_->message : ""; }

 private:
  GError* p_ = nullptr;
};

// The same for a GLib type that has a release function of its own instead of a GObject's
// reference count (GVariant, GBytes, GError, WebKit's boxed types).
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

 private:
  T* p_ = nullptr;
};

using GBytesBesitz = GEigen<GBytes, &g_bytes_unref>;
using GVariantBesitz = GEigen<GVariant, &g_variant_unref>;
using GErrorBesitz = GEigen<GError, &g_error_free>;

}  // namespace kelbo::rahmen
