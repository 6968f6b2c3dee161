#include "rahmen/gtk/symbol.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <iterator>

namespace kelbo::rahmen {

Ergebnis<GBesitz<GdkPixbuf>> png_bild(std::span<const std::uint8_t> png) {
  // The decoder keeps what it got from a file cut short after its last row; a whole one ends
  // with the end chunk.
  static constexpr std::uint8_t ende[] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xae, 0x42, 0x60, 0x82};
  if (png.size() < sizeof ende || !std::equal(std::begin(ende), std::end(ende), png.end() - sizeof ende))
    return fehlschlag("invalid PNG: no end chunk");
  GFehler f;
  GBesitz<GdkPixbufLoader> leser(gdk_pixbuf_loader_new_with_type("png", f.aus()));
  if (!leser) return fehlschlag(std::string("invalid PNG: ") + f.text());
  bool gelesen = gdk_pixbuf_loader_write(leser.get(), png.data(), png.size(), f.aus());
  // Closed in any case: a loader left open complains when it goes.
  bool fertig = gdk_pixbuf_loader_close(leser.get(), gelesen ? f.aus() : nullptr);
  if (!gelesen || !fertig) return fehlschlag(std::string("invalid PNG: ") + f.text());
  GdkPixbuf* bild = gdk_pixbuf_loader_get_pixbuf(leser.get());
  if (!bild) return fehlschlag("invalid PNG: no image");
  return GBesitz<GdkPixbuf>::teilen(bild);
}

}  // namespace kelbo::rahmen
