/*
 * Loads and saves whole record files so that a file which could not be understood is not
 * overwritten later. A failed read or parse marks the path read-only, and save_record_file checks
 * that mark before it writes. The id and variant helpers serve the parsing in between.
 */
#include "records/record_file.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "doz/config_store.hpp"

namespace doz::dozada {

JsonStatus read_json_unit_variant(const JsonValue& v, size_t& out,
                                  std::span<const std::string_view> names) {
    // {"text":null} reads like "text", while {"text":1} is a type error even before the name is
    // looked up. Objects with no member or several go on to read_json_variant with everything
    // else.
    if (v.kind() == JsonValue::Kind::object && v.members().size() == 1) {
        const auto& m = v.members().front();
        if (!m.value.is_null())
            return std::unexpected(json_invalid_type(m.value, "unit variant"));
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == m.key) {
                out = i;
                return {};
            }
        return std::unexpected(json_unknown_variant(m.key, names, m.key_pos));
    }
    return read_json_variant(v, out, names);
}

void report_record_parse_failure(const std::filesystem::path& path, std::string_view what,
                                 std::string_view error) {
    write_stderr(fmt::format("[doz-island] {} parse failed ({})\n", what, error));
    mark_read_only(path);
}

std::optional<std::string> read_record_text(const std::filesystem::path& path,
                                            std::string_view what) {
    ConfigText file = read_config_text(path, kMaxRecordBytes);
    switch (file.state) {
        case ReadState::missing:
            return std::nullopt;
        case ReadState::unreadable:
            // Handled like a file that does not parse, so no save replaces it.
            report_record_parse_failure(path, what, file.reason);
            return std::nullopt;
        case ReadState::text:
            break;
    }
    return std::move(file.text);
}

// With next_id 3 and ids 1, 7, 5 the candidate goes 3, 8 and stays 8. A next_id of 0 starts at 1.
std::optional<uint64_t> next_free_id(uint64_t next_id, std::span<const uint64_t> ids) {
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    uint64_t id = std::max<uint64_t>(next_id, 1);
    for (uint64_t existing : ids) {
        if (existing < id)
            continue;
        // Adding 1 to the largest value would wrap to 0.
        if (existing == kMax)
            return std::nullopt;
        id = existing + 1;
    }
    // The id after this one must be representable too.
    if (id == kMax)
        return std::nullopt;
    return id;
}

std::optional<std::string> save_record_file(const std::filesystem::path& path,
                                            std::string_view bytes, const RecordSaveTexts& texts) {
    // Held until return, so the read-only check and the write happen under one lock.
    auto lock = lock_config(path);
    if (!lock)
        return fmt::format("{}{}", texts.busy, lock.error().message());
    if (is_read_only(path))
        return read_only_error(path).message();
    if (auto st = atomic_write(path, bytes); !st)
        return fmt::format("{}{}", texts.write, st.error().message());
    return std::nullopt;
}

}  // namespace doz::dozada
