// Fuzzes the dozada_clipboard.json reader: any text gives a record or an error, a record
// reads back from its written form unchanged, and no stored `image` text leads outside
// the image folder.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "records/clip.hpp"

namespace {

void require(bool ok, const char* what, std::string_view text) {
    if (ok)
        return;
    std::fprintf(stderr, "fuzz_clip_json: %s\n%.*s\n", what, int(text.size()), text.data());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto file = doz::dozada::parse_clip_file(text);
    if (!file)
        return 0;
    std::string written = doz::dozada::serialize_clip_file(*file);
    auto again = doz::dozada::parse_clip_file(written);
    require(bool(again), "the written form does not read", written);
    require(*again == *file, "the written form reads as another record", written);

    const std::filesystem::path dir = "/nonexistent/images";
    for (const auto& item : file->items)
        if (auto path = doz::dozada::clip_image_path(dir, item))
            require(*path == dir / doz::dozada::clip_image_name(item.id),
                    "an image path other than {id}.png", text);
    return 0;
}
