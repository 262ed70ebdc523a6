#pragma once

#include <cstdint>
#include <optional>
#include <utility>

namespace vx {

// Error numbers of the platform layer. One numbering for the whole system:
//   1..599      errno values of the Linux kernel
//   600..999    dial-up (remote access) errors
//   10000..     socket errors in the numbering callers compare with (10035, 10061, ...)
using ErrorCode = uint32_t;

// Value or error code: fallible platform calls never throw across a layer.
template <class T>
class Result {
public:
    Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit on purpose
    static Result Fail(ErrorCode code) { return Result(code, 0); }

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }
    const T& value() const& { return *value_; }
    T& value() & { return *value_; }
    T&& value() && { return std::move(*value_); }
    const T& operator*() const { return *value_; }
    const T* operator->() const { return &*value_; }
    T value_or(T fallback) const { return value_ ? *value_ : std::move(fallback); }
    ErrorCode error() const { return error_; }

private:
    Result(ErrorCode code, int) : error_(code) {}
    std::optional<T> value_;
    ErrorCode error_ = 0;
};

// Success or an error code.
class Status {
public:
    Status() = default;
    static Status Fail(ErrorCode code) { return Status(code); }
    bool ok() const { return error_ == 0; }
    explicit operator bool() const { return ok(); }
    ErrorCode error() const { return error_; }

private:
    explicit Status(ErrorCode code) : error_(code == 0 ? 1 : code) {}
    ErrorCode error_ = 0;
};

}  // namespace vx
