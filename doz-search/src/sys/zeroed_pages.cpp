#include "sys/zeroed_pages.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <utility>

namespace doz::search::sys {

namespace {

constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kPage = 4096;

}  // namespace

ZeroedPages::ZeroedPages(size_t bytes, Pages pages) {
    if (bytes == 0)
        return;
    // Huge pages need aligned addresses: map one huge page more and start at the first
    // boundary inside.
    const bool huge = pages == Pages::huge_where_granted && bytes >= kHugePage;
    const size_t map_size = huge ? bytes + kHugePage : bytes;
    void* map =
        ::mmap(nullptr, map_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED)
        throw std::bad_alloc();
    map_ = map;
    map_size_ = map_size;
    size_ = bytes;
    auto at = reinterpret_cast<uintptr_t>(map);
    if (huge) {
        at = (at + kHugePage - 1) & ~(kHugePage - 1);
        // Only a hint: without huge pages the memory works the same, slower.
        ::madvise(reinterpret_cast<void*>(at), bytes, MADV_HUGEPAGE);
    } else if (pages == Pages::small) {
        // Where huge pages are the default, too.
        ::madvise(map, map_size, MADV_NOHUGEPAGE);
    }
    data_ = reinterpret_cast<void*>(at);
}

void ZeroedPages::touch_now(size_t offset, size_t bytes) const {
#if defined(MADV_POPULATE_WRITE)
    if (offset >= size_)
        return;
    bytes = std::min(bytes, size_ - offset);
    // The call takes whole pages; data_ starts on one.
    const size_t from = offset & ~(kPage - 1);
    if (bytes > 0)
        ::madvise(static_cast<char*>(data_) + from, bytes + (offset - from), MADV_POPULATE_WRITE);
#else
    (void)offset;
    (void)bytes;
#endif
}

ZeroedPages::ZeroedPages(ZeroedPages&& other) noexcept
    : map_(std::exchange(other.map_, nullptr)),
      map_size_(std::exchange(other.map_size_, 0)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

ZeroedPages& ZeroedPages::operator=(ZeroedPages&& other) noexcept {
    if (this != &other) {
        release();
        map_ = std::exchange(other.map_, nullptr);
        map_size_ = std::exchange(other.map_size_, 0);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

ZeroedPages::~ZeroedPages() {
    release();
}

void ZeroedPages::release() noexcept {
    if (map_)
        ::munmap(map_, map_size_);
    map_ = nullptr;
    map_size_ = 0;
    data_ = nullptr;
    size_ = 0;
}

}  // namespace doz::search::sys
