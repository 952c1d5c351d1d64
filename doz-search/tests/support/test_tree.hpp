#pragma once
// A throwaway folder for one test, removed with everything in it afterwards.

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "dtest/temp_dir.hpp"

namespace doz::search::testing {

class TestTree {
  public:
    TestTree() : dir_("doz-h5"), root_(dir_.path().string()) {}

    const std::string& root() const { return root_; }
    std::string path(std::string_view rel) const { return root_ + "/" + std::string(rel); }

    // Writes `bytes` to `rel`, making its folders.
    std::string write(std::string_view rel, std::string_view bytes) const {
        std::string p = path(rel);
        std::filesystem::create_directories(std::filesystem::path(p).parent_path());
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return p;
    }
    std::string mkdir(std::string_view rel) const {
        std::string p = path(rel);
        std::filesystem::create_directories(p);
        return p;
    }

  private:
    dtest::TempDir dir_;
    std::string root_;
};

}  // namespace doz::search::testing
