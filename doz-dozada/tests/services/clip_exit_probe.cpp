// Starts the clipboard listener, lets a capture begin, drops the listener and returns
// from main while the capture may still be talking to the X server. Exit code 0 means
// the process ended cleanly; anything else (or a signal) is the fault under test.
#include <chrono>
#include <thread>

#include "clipboard/capture.hpp"
#include "x11_owner.hpp"

using namespace doz::dozada;

namespace {

template <class F>
bool within(std::chrono::milliseconds limit, F done) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace

int main() {
    auto listener = start_clipboard_listener(true);
    if (!listener)
        return 10;
    if (!within(std::chrono::seconds(20), [&] { return listener->has_window(); }))
        return 11;
    testing::X11Owner owner(std::map<std::string, std::string>{{"UTF8_STRING", "exit probe"}});
    if (!owner.ok())
        return 12;
    if (!within(std::chrono::seconds(20), [] { return clipboard_sequence_number() > 0; }))
        return 13;
    listener.reset();
    return 0;
}
