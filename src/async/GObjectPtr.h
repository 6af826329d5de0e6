#pragma once

#include <utility>

#include <glib-object.h>

#include "async/Signal.h"

namespace async {

// Owns one reference to a GObject. `adopt` takes a reference the caller was given ("transfer
// full"); `ref` adds a reference of its own ("transfer none").
template <class T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  static GObjectPtr adopt(T* p) { return GObjectPtr(p); }
  static GObjectPtr ref(T* p) {
    if (p) g_object_ref(p);
    return GObjectPtr(p);
  }
  // Takes a new object whose reference may be floating (GInitiallyUnowned: widgets, web
  // views): sinks it, so the pointer owns a full reference either way.
  static GObjectPtr sink(T* p) {
    if (p) g_object_ref_sink(p);
    return GObjectPtr(p);
  }
  GObjectPtr(GObjectPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  GObjectPtr(const GObjectPtr& o) : p_(o.p_) {
    if (p_) g_object_ref(p_);
  }
  GObjectPtr& operator=(const GObjectPtr& o) {
    if (this != &o) *this = ref(o.p_);
    return *this;
  }
  ~GObjectPtr() { reset(); }

  void reset() {
    if (p_) g_object_unref(p_);
    p_ = nullptr;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Hands the reference over to C code that takes ownership.
  T* release() { return std::exchange(p_, nullptr); }

 private:
  explicit GObjectPtr(T* p) : p_(p) {}
  T* p_ = nullptr;
};

// Removes its GLib source once, in its destructor or on reset.
class SourceId {
 public:
  SourceId() = default;
  explicit SourceId(unsigned id) : id_(id) {}
  SourceId(SourceId&& o) noexcept : id_(std::exchange(o.id_, 0)) {}
  SourceId& operator=(SourceId&& o) noexcept {
    if (this != &o) {
      reset();
      id_ = std::exchange(o.id_, 0);
    }
    return *this;
  }
  SourceId(const SourceId&) = delete;
  SourceId& operator=(const SourceId&) = delete;
  ~SourceId() { reset(); }
  void reset() {
    if (id_) g_source_remove(id_);
    id_ = 0;
  }
  // For a source that removed itself (its callback returned G_SOURCE_REMOVE).
  void forget() { id_ = 0; }
  explicit operator bool() const { return id_ != 0; }

 private:
  unsigned id_ = 0;
};

}  // namespace async
