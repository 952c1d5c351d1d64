#pragma once
// File icons looked up and decoded off the GUI thread. The GUI thread asks for a key (its
// own cache key, with the path and kind the picture is found by); a key that waits already
// is not queued again, and at most `capacity` keys wait at a time. The worker
// `thread_name` (started with the first request) runs the source, dgui::file_icon unless
// one is given, and queues each result; the GUI thread takes them at its next frame and
// makes its textures of them. Destroying the loader stops the worker and joins it; keys
// still queued then are not looked up.
//
// Threads: the owner's thread calls everything; the source and the ready hook run on the
// worker.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ddesk/file_icon.hpp"

namespace dgui {

class IconLoader {
  public:
    using Source =
        std::function<std::shared_ptr<const FileIcon>(const std::string& path, bool is_folder)>;
    struct Ready {
        std::string key;
        std::shared_ptr<const FileIcon> icon;  // null: the type has no picture
    };
    // Every row a window shows at once, several times over.
    static constexpr size_t kCapacity = 256;

    explicit IconLoader(std::string thread_name, Source source = {}, size_t capacity = kCapacity);
    ~IconLoader();
    IconLoader(IconLoader&&) noexcept;
    IconLoader& operator=(IconLoader&&) noexcept;
    IconLoader(const IconLoader&) = delete;
    IconLoader& operator=(const IconLoader&) = delete;

    // Queues the lookup of `key` unless it waits already. False when it cannot wait now
    // (`capacity` keys wait, or the worker could not start): the caller asks again later.
    bool request(const std::string& key, const std::string& path, bool is_folder);
    // The results that came back since the last call, in the order they were asked for.
    std::vector<Ready> take_ready();
    // True while a key asked for has not been taken back.
    bool pending() const;
    // Called on the worker after each result is queued (the frame loop's wake-up); null
    // removes it.
    void on_ready(std::shared_ptr<const std::function<void()>> hook);
    // Test support: waits until every key asked for has come back (to be taken); false on
    // timeout.
    bool wait_idle(std::chrono::milliseconds timeout);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace dgui
