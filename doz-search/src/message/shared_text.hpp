#pragma once
// Text that never changes once made, whose copies share one buffer: copying a hit's
// path or preview costs a count instead of an allocation and a copy. Several texts may
// lie in one buffer (a file's path, sort keys and previews), which goes with the last
// text that refers to it.
//
// Any thread: copies of one text may be made and dropped on different threads at once.

#include <atomic>
#include <cassert>
#include <compare>
#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

namespace doz::search {

class SharedText {
  public:
    SharedText() noexcept = default;
    // A buffer of its own holding a copy of `text`; none for an empty one. Implicit, as
    // the texts it stands for were strings.
    SharedText(std::string_view text);
    SharedText(const std::string& text) : SharedText(std::string_view(text)) {}
    SharedText(const char* text) : SharedText(std::string_view(text)) {}

    SharedText(const SharedText& o) noexcept : block_(o.block_), data_(o.data_), size_(o.size_) {
        if (block_ != nullptr) {
            block_->refs.fetch_add(1, std::memory_order_relaxed);
        }
    }
    SharedText(SharedText&& o) noexcept : block_(o.block_), data_(o.data_), size_(o.size_) {
        o.block_ = nullptr;
        o.data_ = "";
        o.size_ = 0;
    }
    SharedText& operator=(SharedText o) noexcept {
        swap(o);
        return *this;
    }
    ~SharedText() {
        if (block_ != nullptr) {
            release(block_);
        }
    }

    void swap(SharedText& o) noexcept {
        std::swap(block_, o.block_);
        std::swap(data_, o.data_);
        std::swap(size_, o.size_);
    }

    std::string_view view() const noexcept { return {data_, size_}; }
    operator std::string_view() const noexcept { return view(); }
    // A copy of its own, for the places that keep a std::string.
    operator std::string() const { return std::string(view()); }
    const char* data() const noexcept { return data_; }
    size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }

    // By bytes, as the texts they replace compared. The overloads for each kind of text
    // keep a comparison with a literal or a std::string from being ambiguous.
    friend bool operator==(const SharedText& a, const SharedText& b) noexcept {
        return a.view() == b.view();
    }
    friend bool operator==(const SharedText& a, std::string_view b) noexcept {
        return a.view() == b;
    }
    friend bool operator==(const SharedText& a, const std::string& b) noexcept {
        return a.view() == std::string_view(b);
    }
    friend bool operator==(const SharedText& a, const char* b) noexcept {
        return a.view() == std::string_view(b);
    }
    friend std::strong_ordering operator<=>(const SharedText& a, const SharedText& b) noexcept {
        return a.view() <=> b.view();
    }
    friend std::ostream& operator<<(std::ostream& out, const SharedText& text);

  private:
    friend class SharedTextBuffer;
    friend class SharedTextDrop;
    struct Block {
        std::atomic<size_t> refs;
    };
    SharedText(Block* block, const char* data, size_t size) noexcept
        : block_(block), data_(data), size_(size) {}
    static void release(Block* block) noexcept;

    Block* block_ = nullptr;
    const char* data_ = "";
    size_t size_ = 0;
};

// One buffer that many SharedTexts are taken from: it is filled first, then texts are
// taken as ranges of it. Taking a text costs no atomic step; the buffer settles its
// count once, when it is let go.
//
// One thread fills the buffer and takes its texts; the texts may go anywhere at once.
class SharedTextBuffer {
  public:
    // Room for `capacity` bytes, which filling never passes.
    explicit SharedTextBuffer(size_t capacity);
    ~SharedTextBuffer();
    SharedTextBuffer(const SharedTextBuffer&) = delete;
    SharedTextBuffer& operator=(const SharedTextBuffer&) = delete;

    size_t size() const { return size_; }
    // Appends bytes; gives the offset they start at.
    size_t append(std::string_view bytes);
    // The bytes [from, from + len) as a text, which holds the buffer. Inline, as a file's
    // hits take four each.
    SharedText text(size_t from, size_t len) {
        assert(from + len <= size_ && "SharedTextBuffer text past what was filled");
        if (len == 0) {
            return SharedText();
        }
        ++taken_;
        return SharedText(block_, bytes() + from, len);
    }

  private:
    char* bytes() const { return reinterpret_cast<char*>(block_ + 1); }

    SharedText::Block* block_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
    size_t taken_ = 0;
};

// Lets go of many texts at once: texts of one buffer given in a row settle its count in
// one step instead of one each, as a file's hits do. Each text given is left empty.
//
// One thread; the texts' buffers may be shared with any other.
class SharedTextDrop {
  public:
    SharedTextDrop() = default;
    ~SharedTextDrop() { settle(); }
    SharedTextDrop(const SharedTextDrop&) = delete;
    SharedTextDrop& operator=(const SharedTextDrop&) = delete;

    void add(SharedText& text) noexcept {
        if (text.block_ == nullptr) {
            return;
        }
        if (text.block_ != block_) {
            settle();
            block_ = text.block_;
        }
        ++count_;
        text.block_ = nullptr;
        text.data_ = "";
        text.size_ = 0;
    }

  private:
    void settle() noexcept;

    SharedText::Block* block_ = nullptr;
    size_t count_ = 0;
};

}  // namespace doz::search
