#pragma once
// Processes: the calling process's id, and programs started detached from it.
//
// Threads: every function may be called from any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "doz/error.hpp"

namespace doz::os {

// Id of the calling process.
uint32_t current_pid();

// Whether a process with this id exists now (one that may belong to another user counts).
bool process_running(uint32_t pid);

// One variable of a started program's environment: set to `value`, or removed when it
// has none. The name is not empty and holds no '='.
struct EnvOverride {
    std::string name;
    std::optional<std::string> value;
};

// Starts `program` with `args` (without the program name itself) as an argument vector,
// never through a shell, and returns once it runs. A program given without a folder is
// looked up in this process's PATH. It gets this process's environment changed by `env`
// (later entries win), standard input from the null device, standard output and error
// inherited and no other open file of ours, default signal handling and a session of its
// own, so it may outlive us. No handle comes back: when the program ends, a background
// thread reaps it, so no zombie stays, and no other child of the process is touched.
// Fails, starting nothing, when the program cannot be executed (missing, not
// executable), an override is malformed or the reaper cannot start.
Status spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::vector<EnvOverride>& env = {});

}  // namespace doz::os
