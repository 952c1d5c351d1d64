/*
 * Points the data folder lookup at a temporary folder through the environment, and gives tests
 * whole-file byte helpers to plant input, read back results and load expected bytes.
 */
#pragma once
// A private data folder per test: LOCALAPPDATA points at a fresh temporary folder, so
// dozada_data_dir() and the island's log land inside it.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "dtest/temp_dir.hpp"

namespace doz::dozada::testing {

class DataDirTest : public ::testing::Test {
  protected:
    // A derived fixture that overrides this must call it before any code looks up the data folder;
    // until then root_ and data_ are empty.
    void SetUp() override {
        ASSERT_FALSE(tmp_.path().empty());
        root_ = tmp_.path();
        setenv("LOCALAPPDATA", root_.c_str(), 1);
        data_ = root_ / "doz";
        std::filesystem::create_directories(data_);
    }
    // A file that cannot be opened gives an empty string, just as an empty file does.
    static std::string read(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Replaces the whole content; the parent folder must exist, since the stream creates only the
    // file.
    static void write(const std::filesystem::path& p, std::string_view bytes) {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    std::string log_text() const { return read(data_ / "dozada.log"); }

    dtest::TempDir tmp_{"doz-records"};
    std::filesystem::path root_;
    std::filesystem::path data_;
};

// A missing golden file also comes back as an empty string.
inline std::string golden(std::string_view name) {
    std::ifstream in(std::filesystem::path(DOZ_RECORDS_GOLDEN_DIR) / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace doz::dozada::testing
