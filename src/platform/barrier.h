// Every platform operation is a barrier: a C++ exception thrown inside a
// backend's operation (std::bad_alloc from the strings and vectors it
// builds) never leaves the table into the core or, through the exported
// hooks, into the host. The operation returns its failure value with last
// error 8 (not enough memory), as a service of the platform reports an
// allocation it could not make.
//
// A backend's table.cpp defines KV_BACKEND as the namespace of its
// operations and includes this file once: it generates plat::barrier::<op>
// for every operation of the list, which the table then holds.
#pragma once

#include "platform.h"

#include <type_traits>

namespace plat {

// Marks the calling thread as inside a backend operation for its life
// (nested calls count), so that a test can fail the allocations made there
// alone.
class OperationScope {
public:
    OperationScope();
    ~OperationScope();
    OperationScope(const OperationScope &) = delete;
    OperationScope &operator=(const OperationScope &) = delete;
};

// Whether the calling thread is inside a backend operation.
bool InsideOperation();

namespace barrier {

// The failure value of an operation the list gives none: zero, null, or
// nothing.
template <class Result>
Result NoResult() {
    if constexpr (!std::is_void_v<Result>)
        return Result{};
}

// Failure values of the list written in the seam's terms: a registry call
// returns the error it leaves.
inline int32_t registryError() {
    return static_cast<int32_t>(kErrorNotEnoughMemory);
}

#ifdef KV_BACKEND

// One barrier for every operation, returning failure when its call throws.
#define KV_BARRIER(result, name, parameters, arguments, failure)                                   \
    result name parameters noexcept {                                                              \
        try {                                                                                      \
            OperationScope scope;                                                                  \
            return KV_BACKEND::name arguments;                                                     \
        } catch (...) {                                                                            \
            KV_BACKEND::setLastError(kErrorNotEnoughMemory);                                       \
            return failure;                                                                        \
        }                                                                                          \
    }
#define KV_OP_FAILS(result, name, parameters, arguments, kind, failure)                            \
    KV_BARRIER(result, name, parameters, arguments, failure)
#define KV_OP(result, name, parameters, arguments)                                                 \
    KV_BARRIER(result, name, parameters, arguments, NoResult<result>())
#include "platform_ops.def"
#undef KV_BARRIER

#endif

} // namespace barrier

} // namespace plat
