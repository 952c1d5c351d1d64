#pragma once
// A shell window for a test, with the default fonts.

#include <gtest/gtest.h>

#include <memory>

#include "dgui/fonts.hpp"
#include "dgui/window.hpp"

namespace dtest {

// The shell of `o`; nullptr, and a failure of the test, when it cannot open.
inline std::unique_ptr<dgui::Shell> open_shell(const dgui::WindowOptions& o) {
    auto shell = dgui::Shell::create(o, dgui::FontOptions{});
    if (!shell) {
        ADD_FAILURE() << shell.error().message();
        return nullptr;
    }
    return std::move(*shell);
}

}  // namespace dtest
