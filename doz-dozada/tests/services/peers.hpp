#pragma once
// Test support: temporary folders, real peer programs (Xvfb, a session bus) started
// per test, environment overrides, and a look at the process's own threads.

#include <filesystem>

#include "../support/peers.hpp"
#include "../support/test_support.hpp"

namespace doz::dozada {
namespace fs = std::filesystem;
}
