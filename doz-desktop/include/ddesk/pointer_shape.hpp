#pragma once
// The pointer shapes a program's window shows.

namespace dgui {

enum class PointerShape {
    arrow,
    text,
    hand,
    grab,
    move,
    resize_ew,
    resize_ns,
    resize_nwse,
    resize_nesw
};

}  // namespace dgui
