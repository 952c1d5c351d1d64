#pragma once
// A private X session per test; DISPLAY points at it. Its folder is named after a prefix,
// the test and this process, and goes with the test.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "dtest/temp_dir.hpp"
#include "dtest/xsession.hpp"

namespace dtest {

class XvfbTest : public ::testing::Test {
  protected:
    // `at_setup`: the compositor choice SetUp starts the session with; nullopt leaves the
    // start to the test, through start().
    explicit XvfbTest(const std::string& prefix,
                      std::optional<Compositor> at_setup = Compositor::run)
        : at_setup_(at_setup),
          dir_(std::filesystem::temp_directory_path() /
               (prefix + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                "-" + std::to_string(getpid()))) {}

    void SetUp() override {
        if (at_setup_)
            start(*at_setup_);
    }
    void TearDown() override {
        session_.reset();
        remove_tree(dir_);
    }

    // Starts the session; a fatal failure when it cannot.
    void start(Compositor compositor) {
        auto session = XSession::start(dir_, compositor);
        ASSERT_TRUE(session) << session.error().message();
        session_ = std::move(*session);
        setenv("DISPLAY", session_->display().c_str(), 1);
    }

    XSession& x() { return *session_; }
    const std::filesystem::path& dir() const { return dir_; }

  private:
    std::optional<Compositor> at_setup_;
    std::filesystem::path dir_;
    std::unique_ptr<XSession> session_;
};

}  // namespace dtest
