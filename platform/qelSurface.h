#pragma once
// The image surface charts are drawn on: Cairo (PNG, SVG) on Linux, GDI+ (PNG) on Windows.
#if defined(_WIN32)
#include "platform/qelGfxGdiplus.h"
namespace qelgfx {
using Surface = GdiplusSurface;
}
#else
#include "platform/qelGfxCairo.h"
namespace qelgfx {
using Surface = CairoSurface;
}
#endif
