// Fuzzes the dozada_tasks.json reader: any text gives a record or an error, a record
// reads back from its written form unchanged, and the id repair stays in bounds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "records/task.hpp"

namespace {

void require(bool ok, const char* what, std::string_view text) {
    if (ok)
        return;
    std::fprintf(stderr, "fuzz_tasks_json: %s\n%.*s\n", what, int(text.size()), text.data());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto file = doz::dozada::parse_task_file(text);
    if (!file)
        return 0;
    std::string written = doz::dozada::serialize_task_file(*file);
    auto again = doz::dozada::parse_task_file(written);
    require(bool(again), "the written form does not read", written);
    require(*again == *file, "the written form reads as another record", written);

    if (auto id = doz::dozada::next_free_task_id(*file)) {
        require(*id >= 1 && *id >= file->next_id, "the next id is below next_id", text);
        for (const auto& t : file->tasks)
            require(*id > t.id, "the next id is not above a stored id", text);
    }
    return 0;
}
