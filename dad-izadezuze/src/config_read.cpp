// The strict reader of organizer.toml: the mapping of a parsed document onto the record.
#include "config_fields.hpp"

namespace dad {

// Both records are read by their key lists, found by argument lookup.
template <doz::TomlFielded T>
doz::Status read_toml(const toml::node& v, T& c, std::string_view path) {
    return doz::read_toml_record(v, c, path);
}

doz::Result<OrganizerConfig> OrganizerConfig::parse(std::string_view text) {
    return doz::parse_toml_as<OrganizerConfig>(text);
}

}  // namespace dad
