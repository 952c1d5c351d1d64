#pragma once
// Internal: the shell tells the texture module whether a GL renderer is current.

namespace dgui {
void set_texture_renderer(bool present);
}
