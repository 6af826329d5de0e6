#pragma once

#include <utility>

#include <glib-object.h>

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

// Disconnects a GObject signal handler in its destructor. Holds the instance weakly.
class SignalConnection {
 public:
  SignalConnection() = default;
  SignalConnection(gpointer instance, gulong id) : id_(id) {
    if (instance) {
      instance_ = G_OBJECT(instance);
      g_object_add_weak_pointer(instance_, reinterpret_cast<gpointer*>(&instance_));
    }
  }
  SignalConnection(SignalConnection&& o) noexcept { *this = std::move(o); }
  SignalConnection& operator=(SignalConnection&& o) noexcept {
    if (this != &o) {
      reset();
      if (o.instance_) {
        g_object_remove_weak_pointer(o.instance_, reinterpret_cast<gpointer*>(&o.instance_));
        instance_ = o.instance_;
        g_object_add_weak_pointer(instance_, reinterpret_cast<gpointer*>(&instance_));
      }
      id_ = std::exchange(o.id_, 0);
      o.instance_ = nullptr;
    }
    return *this;
  }
  SignalConnection(const SignalConnection&) = delete;
  SignalConnection& operator=(const SignalConnection&) = delete;
  ~SignalConnection() { reset(); }
  void reset() {
    if (instance_) {
      if (id_) g_signal_handler_disconnect(instance_, id_);
      g_object_remove_weak_pointer(instance_, reinterpret_cast<gpointer*>(&instance_));
    }
    instance_ = nullptr;
    id_ = 0;
  }

 private:
  GObject* instance_ = nullptr;
  gulong id_ = 0;
};

}  // namespace async
