#include "passes/chime_test.hpp"

#include <thread>

#include "passes/chime.hpp"
#include "sys/sound.hpp"

namespace doz::dozada {

int run_chime_test(std::ostream& out, std::chrono::milliseconds linger) {
    bool accepted = play_chime();
    out << "chime: "
        << (accepted ? "PlaySound accepted the WAV (listen on the default output device)"
                     : "PlaySound refused the WAV; MessageBeep fallback was used")
        << '\n'
        << std::flush;
    std::this_thread::sleep_for(linger);
    // A loaded machine may start the sound late: the process ending would cut it short.
    wait_for_plays_to_end(kChimeTestPlayLimit);
    return 0;
}

}  // namespace doz::dozada
