/*
 * Holds its values in one malloc block: size_ counts the values in use, cap_ the ones that fit.
 * Every growth goes through reserve, which may move the block, so pointers, iterators and spans
 * taken earlier are not valid after it. Indexing is unchecked, and a moved-from buffer is empty
 * and can be filled again.
 */
#pragma once
// A growable array of trivially copyable values over malloc/realloc. Large blocks grow
// in place or by remapping their pages, so growing a buffer of many megabytes neither
// copies it nor touches fresh memory for the old contents (std::vector does both).

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <type_traits>
#include <utility>

namespace doz::search {

template <class T>
class PodBuffer {
    // realloc moves the values as raw bytes and no destructor runs on them, so T must stand a
    // plain byte copy.
    static_assert(std::is_trivially_copyable_v<T>);

  public:
    PodBuffer() = default;
    PodBuffer(const PodBuffer& o) { assign(o); }
    PodBuffer& operator=(const PodBuffer& o) {
        if (this != &o) {
            // Emptied first, so that a reserve that throws leaves a valid empty buffer; a block
            // that is large enough is reused.
            size_ = 0;
            assign(o);
        }
        return *this;
    }
    PodBuffer(PodBuffer&& o) noexcept
        : data_(std::exchange(o.data_, nullptr)),
          size_(std::exchange(o.size_, 0)),
          cap_(std::exchange(o.cap_, 0)) {}
    PodBuffer& operator=(PodBuffer&& o) noexcept {
        if (this != &o) {
            std::free(data_);
            data_ = std::exchange(o.data_, nullptr);
            size_ = std::exchange(o.size_, 0);
            cap_ = std::exchange(o.cap_, 0);
        }
        return *this;
    }
    ~PodBuffer() { std::free(data_); }

    T* data() { return data_; }
    const T* data() const { return data_; }
    size_t size() const { return size_; }
    size_t capacity() const { return cap_; }
    bool empty() const { return size_ == 0; }
    T& operator[](size_t i) { return data_[i]; }
    const T& operator[](size_t i) const { return data_[i]; }
    T* begin() { return data_; }
    T* end() { return data_ + size_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }
    operator std::span<const T>() const { return {data_, size_}; }

    void reserve(size_t n) {
        if (n <= cap_)
            return;
        void* p = std::realloc(data_, n * sizeof(T));
        // A failed realloc leaves the old block alone, and data_ still points to it, so the values
        // survive the throw.
        if (!p)
            throw std::bad_alloc();
        data_ = static_cast<T*>(p);
        cap_ = n;
    }
    void push_back(const T& v) {
        if (size_ == cap_)
            reserve(cap_ < 16 ? 16 : cap_ * 2);
        data_[size_++] = v;
    }
    void append(const T* p, size_t n) {
        // Doubling keeps many small appends cheap; the other term serves a large batch: with cap_
        // 16, size_ 10 and n 40 it reserves 50.
        if (size_ + n > cap_)
            reserve(std::max(cap_ * 2, size_ + n));
        std::memcpy(data_ + size_, p, n * sizeof(T));
        size_ += n;
    }

  private:
    void assign(const PodBuffer& o) {
        reserve(o.size_);
        if (o.size_)
            std::memcpy(data_, o.data_, o.size_ * sizeof(T));
        size_ = o.size_;
    }

    T* data_ = nullptr;
    size_t size_ = 0;
    size_t cap_ = 0;
};

}  // namespace doz::search
