#pragma once
// Handing the running process over to another program of ours.

#include <filesystem>
#include <string>
#include <vector>

#include "doz/error.hpp"

namespace doz::search::sys {

// Runs `program` in place of the calling process: the same process id, environment,
// open standard streams and working folder; `args` become its arguments after its
// name. Returns only when the program could not be started. Call it from the only
// running thread.
Status exec_program(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace doz::search::sys
