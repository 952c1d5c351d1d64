#pragma once
// The pointer shapes as the X cursor font's cursors, made on first use and defined on a
// window the caller owns.

#include <cstdint>

#include "ddesk/pointer_shape.hpp"

struct _XDisplay;

namespace dgui {

class FontCursors {
  public:
    FontCursors() = default;
    FontCursors(const FontCursors&) = delete;
    FontCursors& operator=(const FontCursors&) = delete;

    // Shows `shape` over the window.
    void define(_XDisplay* d, uint64_t window, PointerShape shape);
    // Frees the cursors made on `d`; the owner calls it while the connection lives.
    void free(_XDisplay* d);

  private:
    unsigned long cursors_[9] = {};
};

}  // namespace dgui
