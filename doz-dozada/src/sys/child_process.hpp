#pragma once
// A child program started with an argument vector (never through a shell), its standard
// output and standard error captured through pipes, standard input, working folder and
// environment inherited. The output is read while the child runs, so a child that
// writes more than a pipe holds never stalls on its write.
//
// Threads: one owner thread. Destroying a child that still runs ends it by force and
// waits until it is gone.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "doz/error.hpp"

namespace doz::dozada::win {

class ChildProcess {
  public:
    // Starts `program` with `args` (without the program name itself). Output beyond
    // `max_output_bytes` per stream is read and dropped.
    static Result<ChildProcess> spawn(const std::filesystem::path& program,
                                      const std::vector<std::string>& args,
                                      size_t max_output_bytes = 16u << 20);

    ChildProcess(ChildProcess&&) noexcept;
    ChildProcess& operator=(ChildProcess&&) noexcept;
    ~ChildProcess();

    // Takes whatever output is ready, without waiting.
    void pump_output();
    // Without waiting: nullopt while it runs, else its exit code (128 + signal number
    // for a child ended by a signal).
    Result<std::optional<int>> try_wait();
    // Ends the child by force and waits until it is gone.
    void kill_and_wait();
    // After the child ended: reads both pipes to their end (or until nothing more comes
    // from a pipe that someone else still holds open) and closes them.
    void finish_output();

    const std::string& stdout_text() const;
    const std::string& stderr_text() const;

  private:
    struct Impl;
    explicit ChildProcess(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace doz::dozada::win
