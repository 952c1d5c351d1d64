// Starts the clipboard listener, lets a capture begin, drops the listener and returns
// from main while the capture may still be talking to the X server. Exit code 0 means
// the process ended cleanly; anything else (or a signal) is the fault under test.
#include <chrono>

#include "../support/test_support.hpp"

#include "clipboard/capture.hpp"
#include "x11_owner.hpp"

using namespace doz::dozada;

using testing::eventually;

int main() {
    auto listener = start_clipboard_listener(true);
    if (!listener)
        return 10;
    if (!eventually([&] { return listener->has_window(); }, std::chrono::seconds(20)))
        return 11;
    testing::X11Owner owner(std::map<std::string, std::string>{{"UTF8_STRING", "exit probe"}});
    if (!owner.ok())
        return 12;
    if (!eventually([] { return clipboard_sequence_number() > 0; }, std::chrono::seconds(20)))
        return 13;
    listener.reset();
    return 0;
}
