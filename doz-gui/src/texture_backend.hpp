#pragma once
// Internal: the shell tells the texture module whether a GL renderer is current.

#include <cstdint>

namespace dgui {
void set_texture_renderer(bool present);
// Grows with every upload of texture pixels (images and the font atlas): a GL name that
// was freed and given out again shows other pixels under the same id. GUI thread.
uint64_t texture_generation();
void note_texture_upload();
}
