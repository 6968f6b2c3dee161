#pragma once
// The window icon: a PNG file of the build, decoded by gdk-pixbuf.
#include <cstdint>
#include <span>

#include "grund/ergebnis.hpp"
#include "rahmen/gtk/gbesitz.hpp"

typedef struct _GdkPixbuf GdkPixbuf;

namespace kelbo::rahmen {

// The image of a whole PNG file; anything else, or a damaged or cut one, is refused.
Ergebnis<GBesitz<GdkPixbuf>> png_bild(std::span<const std::uint8_t> png);

}  // namespace kelbo::rahmen
