// Claims the clipboard with data large enough for an incremental transfer, lets xclip start
// reading it, drops the claim and returns from main while the transfer may be under way.
// Exit code 0 means the process ended cleanly; anything else (or a signal) is the fault
// under test.
#include <cstdlib>
#include <random>
#include <thread>

#include "sys/clipboard_x11.hpp"

using namespace doz::dozada;

int main() {
    std::string png(4 * win::kClipboardChunkBytes, '\0');
    std::mt19937 gen(3);
    for (char& c : png)
        c = static_cast<char>(gen());
    auto bytes = [png] { return std::optional<std::string>(png); };
    auto owner = win::own_clipboard(win::ClipboardImage{bytes, bytes});
    if (!owner)
        return 10;
    if (std::system("xclip -o -selection clipboard -t image/png >/dev/null 2>&1 &") != 0)
        return 11;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    owner->reset();
    return 0;
}
