// Prints what read_credential finds for each name given, one line each: the secret in
// hex, or "none".
#include <cstdio>

#include "settings/credentials.hpp"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        auto secret = doz::dozada::read_credential(argv[i]);
        if (!secret) {
            std::puts("none");
            continue;
        }
        for (unsigned char c : *secret)
            std::printf("%02x", c);
        std::puts("");
    }
    return 0;
}
