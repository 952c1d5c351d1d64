// Fuzzes the island's reading of the headless reply: any text gives a reply or an error,
// and a reply reads back from its written form unchanged.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "headless/reply.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto reply = doz::search::read_reply_json(text);
    if (!reply)
        return 0;
    std::string written = doz::search::write_reply_json(*reply);
    auto again = doz::search::read_reply_json(written);
    if (!again || again->hits != reply->hits || again->index_age_secs != reply->index_age_secs) {
        std::fprintf(stderr, "fuzz_reply_json: the written form reads differently\n%s\n",
                     written.c_str());
        std::abort();
    }
    return 0;
}
