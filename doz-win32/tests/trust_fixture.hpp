#pragma once
// A fresh data folder (LOCALAPPDATA) and runtime folder per test, and the notices the
// trust sink is given meanwhile. Tests of the data folder's trust and of the own-file
// writer derive from it.

#include <stdlib.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "doz/os/data_trust.hpp"
#include "dtest/temp_dir.hpp"

class TrustFixture : public ::testing::Test {
  protected:
    explicit TrustFixture(std::string tmp_name) : tmp_(std::move(tmp_name)) {}

    void SetUp() override {
        ASSERT_FALSE(tmp_.path().empty());
        root_ = tmp_.path();
        setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
        setenv("LOCALAPPDATA", root_.c_str(), 1);
        doz::os::set_trust_sink([this](const doz::os::TrustNotice& n) {
            std::lock_guard lk(mu_);
            notices_.push_back(n);
        });
    }
    void TearDown() override {
        doz::os::set_trust_sink({});
        unsetenv("LOCALAPPDATA");
        unsetenv("XDG_RUNTIME_DIR");
    }
    std::vector<doz::os::TrustNotice> notices() {
        std::lock_guard lk(mu_);
        return notices_;
    }

    dtest::TempDir tmp_;
    std::filesystem::path root_, data_;

  private:
    std::mutex mu_;
    std::vector<doz::os::TrustNotice> notices_;  // guarded by mu_
};
