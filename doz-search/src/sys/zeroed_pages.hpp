#pragma once
// Zero-filled memory taken straight from the system for big tables that are read at
// random. It is asked to be backed by huge pages where the system grants them: with
// small pages nearly every random read of a table of many megabytes also misses the
// address translation cache, and that walk costs more than the read itself.

#include <cstddef>

namespace doz::search::sys {

class ZeroedPages {
  public:
    ZeroedPages() = default;
    // Small pages only, for memory touched in parts: a huge page is backed whole at its
    // first touch.
    enum class Pages { huge_where_granted, small };
    // Throws std::bad_alloc when the system has no memory for it.
    explicit ZeroedPages(size_t bytes, Pages pages = Pages::huge_where_granted);
    ZeroedPages(ZeroedPages&& other) noexcept;
    ZeroedPages& operator=(ZeroedPages&& other) noexcept;
    ZeroedPages(const ZeroedPages&) = delete;
    ZeroedPages& operator=(const ZeroedPages&) = delete;
    ~ZeroedPages();

    void* data() const { return data_; }
    size_t size() const { return size_; }
    // Backs the `bytes` at `offset` with pages now, in one call: a page first touched
    // later costs a fault of its own, several times dearer on a virtual machine. Only a
    // hint.
    void touch_now(size_t offset, size_t bytes) const;

  private:
    void release() noexcept;

    void* map_ = nullptr;  // the whole mapping, which starts at or before data_
    size_t map_size_ = 0;
    void* data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace doz::search::sys
