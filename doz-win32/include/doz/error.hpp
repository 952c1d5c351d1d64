#pragma once
// Failures are values: every fallible operation of the project returns Result<T>.
// An Error carries a kind, the OS error number where there is one, and a text.
// It prints one way (message()): the text, then " (os error N)" for OS errors.

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace doz {

enum class ErrorKind {
    os,             // an OS call failed; os_code() holds errno
    would_block,    // a lock or resource could not be had in time
    invalid_data,   // stored data is malformed or refused
    invalid_input,  // the caller's argument is unusable
    not_found,
    timed_out,
    other,
};

class Error {
  public:
    Error(ErrorKind kind, std::string text, int os_code = 0)
        : kind_(kind), os_code_(os_code), text_(std::move(text)) {}

    // An OS failure: text is the operation (and path), the number is errno.
    static Error from_os(int errno_value, std::string context);
    // errno of the calling thread at the time of the call.
    static Error last_os(std::string context);
    static Error make(ErrorKind kind, std::string text) { return Error(kind, std::move(text)); }

    ErrorKind kind() const { return kind_; }
    int os_code() const { return os_code_; }
    const std::string& text() const { return text_; }

    // "{text}" or, for OS errors, "{text}: {strerror} (os error {n})".
    std::string message() const;

    // Prefixes the text with the layer's context ("open /x/y: ...").
    Error with_context(std::string_view context) const;

    friend bool operator==(const Error&, const Error&) = default;

  private:
    ErrorKind kind_;
    int os_code_;
    std::string text_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(ErrorKind kind, std::string text) {
    return std::unexpected(Error(kind, std::move(text)));
}
inline std::unexpected<Error> fail(Error e) {
    return std::unexpected(std::move(e));
}
inline std::unexpected<Error> fail_os(std::string context) {
    return std::unexpected(Error::last_os(std::move(context)));
}

}  // namespace doz

// DOZ_TRY(expr): evaluates a Result; on failure returns its error from the enclosing
// function (which must return some Result), else yields the value.
#define DOZ_TRY(expr)                                              \
    ({                                                             \
        auto doz_try_r_ = (expr);                                  \
        if (!doz_try_r_)                                           \
            return std::unexpected(std::move(doz_try_r_).error()); \
        std::move(doz_try_r_).value();                             \
    })

// DOZ_TRYV(expr): the same for Status (no value).
#define DOZ_TRYV(expr)                                             \
    do {                                                           \
        auto doz_try_r_ = (expr);                                  \
        if (!doz_try_r_)                                           \
            return std::unexpected(std::move(doz_try_r_).error()); \
    } while (0)
