// Storage for a global whose construction is deferred to the copy's static
// initialiser table. The storage itself is constant-initialised (no code runs
// before the table does); construct() builds the object in place and the
// owning initialiser registers the matching destroy() with std::atexit.
#pragma once

#include <new>
#include <utility>

#include "board/types.h"

namespace QV_NS {

template <typename T>
class StaticStorage {
public:
    constexpr StaticStorage() = default;
    StaticStorage(const StaticStorage&) = delete;
    StaticStorage& operator=(const StaticStorage&) = delete;

    template <typename... Args>
    T& construct(Args&&... args) {
        T* obj = ::new (static_cast<void*>(bytes_)) T(std::forward<Args>(args)...);
        constructed_ = true;
        return *obj;
    }
    void destroy() {
        if (constructed_) {
            get().~T();
            constructed_ = false;
        }
    }
    bool constructed() const { return constructed_; }
    T& get() { return *std::launder(reinterpret_cast<T*>(bytes_)); }
    const T& get() const { return *std::launder(reinterpret_cast<const T*>(bytes_)); }

private:
    alignas(T) unsigned char bytes_[sizeof(T)] = {};
    bool constructed_ = false;
};

}  // namespace QV_NS
