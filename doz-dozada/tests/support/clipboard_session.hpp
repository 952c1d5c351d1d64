#pragma once
// A private Xvfb (no window manager) with the clipboard listener running on it, and xclip
// started as the clipboard's owner on demand.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "clipboard/capture.hpp"
#include "peers.hpp"
#include "sys/child_process.hpp"
#include "test_support.hpp"

namespace doz::dozada::testing {

class ClipboardSession : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(xvfb_.ok()) << "Xvfb did not start";
        listener_ = start_clipboard_listener(true);
        ASSERT_TRUE(listener_);
        ASSERT_TRUE(eventually([&] { return listener_->has_window(); }));
    }

    // The server must outlive every connection: the listener and its captures (which
    // carry the listener's thread name) end before Xvfb does.
    void TearDown() override {
        listener_.reset();
        owners_.clear();
        EXPECT_TRUE(eventually([] { return threads_named("doz-island-clip") == 0; },
                               std::chrono::seconds(60)));
    }

    // Makes xclip the clipboard's owner of `file` as `type`.
    void own(const std::filesystem::path& file, const std::string& type) {
        auto child = win::ChildProcess::spawn(
            "/usr/bin/xclip",
            {"-selection", "clipboard", "-t", type, "-i", "-quiet", file.string()});
        ASSERT_TRUE(child);
        owners_.push_back(std::move(*child));
    }

    Desktop xvfb_{/*window_manager=*/false};
    TempDir dir_;
    std::optional<ClipboardListener> listener_;
    std::vector<win::ChildProcess> owners_;
};

}  // namespace doz::dozada::testing
