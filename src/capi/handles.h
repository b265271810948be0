#pragma once

// What stands behind the handles of twsupport_c.h, and the guard that every entry point
// runs its work in, so that no C++ exception reaches a C caller.

#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "twsupport/error.h"
#include "twsupport/twsupport_c.h"

namespace twsupport::capi {

// The last error of one handle. Setting it never throws: a description that cannot be
// copied is left empty.
struct Errors {
    int number = 0;
    std::string source;
    std::string description;

    void Clear() noexcept {
        number = 0;
        source.clear();
        description.clear();
    }
    int Set(int n, const char* src, const char* text) noexcept {
        Clear();
        number = n;
        try {
            source = src;
            description = text;
        } catch (...) {
            source.clear();
            description.clear();
        }
        return n;
    }
};

// Runs `work` with the handle's object; returns 0 or the error number it ended with.
template <class Object, class Work>
int Guard(Errors& errors, Object& object, Work&& work) noexcept {
    errors.Clear();
    try {
        work(object);
        return 0;
    } catch (const SupportFileException& e) {
        return errors.Set(e.Number(), e.Source().c_str(), e.Description().c_str());
    } catch (const std::bad_alloc&) {
        return errors.Set(TWSUPPORT_ERR_OUT_OF_MEMORY, "", "Out of memory");
    } catch (const std::exception& e) {
        const std::string text = std::string("Internal error: ") + e.what();
        return errors.Set(TWSUPPORT_ERR_INTERNAL, "", text.c_str());
    } catch (...) {
        return errors.Set(TWSUPPORT_ERR_INTERNAL, "", "Internal error");
    }
}

// A copy of `text` that the caller frees with twsupport_free; null when out of memory.
inline char* Duplicate(const std::string& text) noexcept {
    auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

inline std::string Text(const char* text) {
    return text ? std::string(text) : std::string();
}
inline bool Bool(twsupport_bool value) {
    return value != 0;
}
inline twsupport_bool CBool(bool value) {
    return value ? TWSUPPORT_TRUE : TWSUPPORT_FALSE;
}

}  // namespace twsupport::capi

// Every handle is a standard-layout pair whose first member is its error record, so that
// twsupport_last_error can take any of them.
#define TWSUPPORT_CAPI_HANDLE(name, object_type) \
    struct name {                                \
        twsupport::capi::Errors* errors;         \
        object_type* object;                     \
    }

// Shared entry-point bodies: a call with an error number, a string getter, a value getter.
namespace twsupport::capi {

template <class Handle, class Work>
int Call(Handle* handle, Work&& work) noexcept {
    if (!handle) return TWSUPPORT_ERR_INVALID_ARGUMENT;
    return Guard(*handle->errors, *handle->object, std::forward<Work>(work));
}

template <class Handle, class Work>
char* CallString(Handle* handle, Work&& work) noexcept {
    if (!handle) return nullptr;
    char* result = nullptr;
    const int error = Guard(*handle->errors, *handle->object, [&](auto& object) {
        result = Duplicate(work(object));
        if (!result) throw std::bad_alloc();
    });
    return error ? nullptr : result;
}

template <class Value, class Handle, class Work>
Value CallValue(Handle* handle, Value fallback, Work&& work) noexcept {
    if (!handle) return fallback;
    Value result = fallback;
    (void)Guard(*handle->errors, *handle->object, [&](auto& object) { result = work(object); });
    return result;
}

// Makes a handle for a new object; null when out of memory.
template <class Handle, class Object, class... Args>
Handle* MakeHandle(Args&&... args) noexcept {
    try {
        auto object = std::make_unique<Object>(std::forward<Args>(args)...);
        auto* handle = new Handle{&object->errors, object.get()};
        object.release();
        return handle;
    } catch (...) {
        return nullptr;
    }
}

template <class Handle>
void DestroyHandle(Handle* handle) noexcept {
    if (!handle) return;
    delete handle->object;
    delete handle;
}

}  // namespace twsupport::capi
