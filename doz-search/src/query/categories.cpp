/*
 * Turns a category key into a test on an entry's extension hash. The category list is built first,
 * with the organizer's media extensions divided into video and audio; the chosen category's
 * extensions are then hashed into an open-addressing set, which a scan probes through
 * CategoryTest. For "other" the set holds what the named categories claim, and the test is
 * inverted.
 */
#include "query/categories.hpp"

#include <algorithm>

#include "dad/category.hpp"
#include "index/search_index.hpp"

namespace doz::search {

void ExtSet::insert(uint32_t hash) {
    // Zero marks a free slot, so a zero hash is kept as a flag and counted once, never stored in
    // the table.
    if (hash == kFree) {
        if (!has_free_value_)
            ++count_;
        has_free_value_ = true;
        return;
    }
    // At most half the slots fill, so probing in insert and contains always meets a free one and
    // ends. With 16 slots and a count of 8, 9 * 2 > 16 doubles the table to 32 before the hash
    // goes in.
    if (slots_.empty() || (count_ + 1) * 2 > slots_.size()) {
        std::vector<uint32_t> old = std::move(slots_);
        slots_.assign(std::max<size_t>(16, old.size() * 2), kFree);
        size_t kept = has_free_value_ ? 1 : 0;
        // The reinserts below count the old hashes again, so only the zero hash is carried over.
        count_ = kept;
        for (uint32_t h : old)
            if (h != kFree)
                insert(h);
    }
    size_t mask = slots_.size() - 1;
    for (size_t s = (hash * 0x9E3779B1u) & mask;; s = (s + 1) & mask) {
        if (slots_[s] == hash)
            return;
        if (slots_[s] == kFree) {
            slots_[s] = hash;
            ++count_;
            return;
        }
    }
}

bool ExtSet::contains(uint32_t hash) const {
    if (hash == kFree)
        return has_free_value_;
    if (slots_.empty())
        return false;
    size_t mask = slots_.size() - 1;
    for (size_t s = (hash * 0x9E3779B1u) & mask;; s = (s + 1) & mask) {
        if (slots_[s] == hash)
            return true;
        if (slots_[s] == kFree)
            return false;
    }
}

std::vector<SearchCategory> search_categories() {
    std::vector<dad::Category> organizer = dad::builtin_categories();
    auto exts_of = [&](std::string_view key) {
        auto found = dad::find_category(organizer, key);
        return found ? found->exts : std::vector<std::string>{};
    };
    static const std::vector<std::string> kVideo = {"mp4", "mkv",  "avi", "mov", "wmv",
                                                    "flv", "webm", "m4v", "ts",  "m4p"};
    std::vector<std::string> media = exts_of("media");
    std::vector<std::string> video, audio;
    // A listed video extension counts only if media has it; whatever else media holds becomes
    // audio.
    for (const std::string& v : kVideo)
        if (std::find(media.begin(), media.end(), v) != media.end())
            video.push_back(v);
    for (const std::string& m : media)
        if (std::find(video.begin(), video.end(), m) == video.end())
            audio.push_back(m);

    std::vector<SearchCategory> list;
    list.push_back({{}, "all", "文件"});
    list.push_back({exts_of("image"), "image", "图片"});
    list.push_back({exts_of("archive"), "archive", "压缩包"});
    list.push_back({exts_of("app"), "app", "应用程序"});
    list.push_back({std::move(video), "video", "视频"});
    list.push_back({std::move(audio), "audio", "音频"});
    list.push_back({{}, "other", "其他"});
    return list;
}

std::optional<ExtSet> category_filter(std::string_view key) {
    if (key.empty() || key == "all")
        return std::nullopt;
    std::vector<SearchCategory> list = search_categories();
    if (key == "other") {
        ExtSet set;
        for (const SearchCategory& c : list) {
            if (c.key == "other" || c.key == "all")
                continue;
            for (const std::string& e : c.exts)
                set.insert(ext_hash(e));
        }
        return set;
    }
    for (const SearchCategory& c : list) {
        if (c.key != key)
            continue;
        // A known category without extensions gives an empty set, which passes nothing, whereas no
        // set passes everything.
        ExtSet set;
        for (const std::string& e : c.exts)
            set.insert(ext_hash(e));
        return set;
    }
    return std::nullopt;
}

CategoryTest category_test(std::string_view key) {
    CategoryTest test;
    test.set = category_filter(key);
    test.exclude = key == "other";
    return test;
}

}  // namespace doz::search
