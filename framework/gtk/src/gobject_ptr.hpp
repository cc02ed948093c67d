#pragma once

// Owning holders for GLib references. Every reference the backend keeps
// lives in one of these, and the way it was obtained is named where it is
// taken: adopt (the call handed us a reference), retain (we take one of our
// own on a borrowed pointer) or sink (we take over a floating reference).

#include <glib-object.h>

#include <memory>
#include <utility>

namespace mv::gtk {

template <class T>
class GObjectPtr {
public:
    GObjectPtr() = default;
    ~GObjectPtr() { reset(); }

    static GObjectPtr adopt(T* object) noexcept { return GObjectPtr(object); }
    static GObjectPtr retain(T* object) noexcept {
        if (object) g_object_ref(object);
        return GObjectPtr(object);
    }
    static GObjectPtr sink(T* object) noexcept {
        if (object) g_object_ref_sink(object);
        return GObjectPtr(object);
    }

    GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    GObjectPtr& operator=(GObjectPtr&& other) noexcept {
        if (this != &other) {
            reset();
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }
    GObjectPtr(const GObjectPtr&) = delete;
    GObjectPtr& operator=(const GObjectPtr&) = delete;

    T* get() const noexcept { return object_; }
    explicit operator bool() const noexcept { return object_ != nullptr; }
    void reset() noexcept {
        if (object_) g_object_unref(std::exchange(object_, nullptr));
    }

private:
    explicit GObjectPtr(T* object) noexcept : object_(object) {}
    T* object_ = nullptr;
};

// Holders for the plain (non-GObject) GLib types, freed by their own
// function.
template <auto Free>
struct GFreeWith {
    template <class T>
    void operator()(T* p) const noexcept {
        Free(p);
    }
};

using GErrorPtr = std::unique_ptr<GError, GFreeWith<g_error_free>>;
using GCharPtr = std::unique_ptr<gchar, GFreeWith<g_free>>;
using GBytesPtr = std::unique_ptr<GBytes, GFreeWith<g_bytes_unref>>;

}  // namespace mv::gtk
