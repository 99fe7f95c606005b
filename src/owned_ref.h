// src/owned_ref.h: OwnedRef, the owner of one strong reference to a Python object.
//
// A new reference goes into an OwnedRef on the line that creates it (`OwnedRef::steal`);
// borrowed pointers stay plain `PyObject*` and become owned only through `OwnedRef::borrow`.
// The reference is dropped when the owner goes out of scope, on every path, C++ exceptions
// included; `release()` is the only way to hand it on.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

class OwnedRef {
public:
    OwnedRef() noexcept = default;
    OwnedRef(const OwnedRef&) = delete;
    OwnedRef& operator=(const OwnedRef&) = delete;
    OwnedRef(OwnedRef&& other) noexcept : object_(other.release()) {}
    OwnedRef& operator=(OwnedRef&& other) noexcept {
        if (&other == this) return *this;  // moved onto itself: keeps the object
        PyObject* previous = object_;
        object_ = other.release();
        Py_XDECREF(previous);
        return *this;
    }
    ~OwnedRef() { Py_XDECREF(object_); }

    /// Takes over a new reference (which may be NULL).
    static OwnedRef steal(PyObject* object) noexcept {
        OwnedRef ref;
        ref.object_ = object;
        return ref;
    }
    /// Takes a new reference of its own to a borrowed object.
    static OwnedRef borrow(PyObject* object) noexcept {
        Py_XINCREF(object);
        return steal(object);
    }

    PyObject* get() const noexcept { return object_; }
    explicit operator bool() const noexcept { return object_ != nullptr; }

    /// Hands the reference to the caller, leaving this owner empty.
    PyObject* release() noexcept {
        PyObject* object = object_;
        object_ = nullptr;
        return object;
    }
    /// Drops the reference now (which may run the object's finalizer).
    void reset() noexcept {
        PyObject* object = object_;
        object_ = nullptr;
        Py_XDECREF(object);
    }

private:
    PyObject* object_ = nullptr;
};
