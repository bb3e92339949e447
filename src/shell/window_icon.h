// The window's icon, drawn at start-up rather than loaded from a file.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace zyq::shell {

// A white jigsaw piece inside an open clockwise arrow on a rounded square
// with a blue-violet gradient. The caller owns the returned reference.
GdkPixbuf* draw_window_icon(int size);

}  // namespace zyq::shell
