#include "message/shared_text.hpp"

#include <cassert>
#include <cstdint>
#include <cstring>
#include <new>
#include <ostream>

namespace doz::search {

namespace {

// What a buffer counts for itself while its texts are being taken: more than it can
// hand out, so that the texts dropped meanwhile never bring the count to zero.
constexpr size_t kHeldByBuffer = SIZE_MAX / 2;

}  // namespace

SharedText::SharedText(std::string_view text) {
    if (text.empty()) {
        return;
    }
    void* mem = ::operator new(sizeof(Block) + text.size());
    block_ = new (mem) Block{1};
    char* bytes = reinterpret_cast<char*>(block_ + 1);
    std::memcpy(bytes, text.data(), text.size());
    data_ = bytes;
    size_ = text.size();
}

void SharedText::release(Block* block) noexcept {
    if (block->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        block->~Block();
        ::operator delete(block);
    }
}

void SharedTextDrop::settle() noexcept {
    if (block_ != nullptr && block_->refs.fetch_sub(count_, std::memory_order_acq_rel) == count_) {
        block_->~Block();
        ::operator delete(block_);
    }
    block_ = nullptr;
    count_ = 0;
}

std::ostream& operator<<(std::ostream& out, const SharedText& text) {
    return out << text.view();
}

SharedTextBuffer::SharedTextBuffer(size_t capacity) : capacity_(capacity) {
    if (capacity == 0) {
        return;
    }
    void* mem = ::operator new(sizeof(SharedText::Block) + capacity);
    block_ = new (mem) SharedText::Block{kHeldByBuffer};
}

SharedTextBuffer::~SharedTextBuffer() {
    if (block_ == nullptr) {
        return;
    }
    // The texts taken keep their counts; the rest of the buffer's own goes.
    const size_t drop = kHeldByBuffer - taken_;
    if (block_->refs.fetch_sub(drop, std::memory_order_acq_rel) == drop) {
        block_->~Block();
        ::operator delete(block_);
    }
}

size_t SharedTextBuffer::append(std::string_view text) {
    assert(size_ + text.size() <= capacity_ && "SharedTextBuffer filled past its room");
    const size_t at = size_;
    if (!text.empty()) {
        std::memcpy(bytes() + at, text.data(), text.size());
        size_ += text.size();
    }
    return at;
}

}  // namespace doz::search
