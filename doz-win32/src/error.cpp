/*
 * Builds errors and their text; a system error stores its errno value, and the wording is looked
 * up only when message() is called.
 */
#include "doz/error.hpp"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace doz {

Error Error::from_os(int errno_value, std::string context) {
    return Error(ErrorKind::os, std::move(context), errno_value);
}

// Call it before anything else can change errno.
Error Error::last_os(std::string context) {
    return from_os(errno, std::move(context));
}

std::string Error::message() const {
    if (kind_ != ErrorKind::os)
        return text_;
    char buf[256];
    // GNU strerror_r returns the text, possibly not in buf.
    const char* what = strerror_r(os_code_, buf, sizeof buf);
    if (text_.empty())
        return fmt::format("{} (os error {})", what, os_code_);
    return fmt::format("{}: {} (os error {})", text_, what, os_code_);
}

// Works on a copy that keeps kind and code; adding "load" to "open" gives "load: open".
Error Error::with_context(std::string_view context) const {
    Error e = *this;
    e.text_ = text_.empty() ? std::string(context) : fmt::format("{}: {}", context, text_);
    return e;
}

}  // namespace doz
