/*
 * Converts the folder choice record between `Konfig` and ordered JSON, and writes it to disk.
 * Reading goes top-down: `konfig_lesen` parses the text and takes `v` and `wurzel`. It then hands
 * each element of `vermerke` and `verlassen` to `vermerk_lesen` and `verlassen_lesen`, and each
 * `umbenannt` element goes on to `umbenannt_lesen`. The first error at any level is returned as it
 * is, so no partly filled `Konfig` is ever returned. Writing mirrors this with the `*_json`
 * builders, which emit members in a fixed order; `konfig_schreiben` calls `unlesbares_beiseite`
 * before the atomic write.
 */
#include "ordnerwahl/konfig.hpp"

#include "grund/atomar.hpp"
#include "grund/json_felder.hpp"
#include "grund/lesen.hpp"
#include "grund/zeit.hpp"

namespace kelbo {

using nlohmann::json;

namespace {

// Turns an optional field into a required one. A read error passes through unchanged, an absent
// value becomes the error "es fehlt <name>", and a present value is moved out. For example, a
// record without "von" fails with "es fehlt von".
template <class T>
Ergebnis<T> pflicht(Ergebnis<std::optional<T>> w, std::string_view name) {
  if (!w) return std::move(w).fehler_nehmen();
  if (!*w) return fehlschlag("es fehlt " + std::string(name));
  return std::move(**w);
}

Ergebnis<Umbenannt> umbenannt_lesen(const json& w) {
  if (!w.is_object()) return fehlschlag("kein Objekt");
  auto von = pflicht(feld_text(w, "von"), "von");
  if (!von) return std::move(von).fehler_nehmen();
  auto nach = pflicht(feld_text(w, "nach"), "nach");
  if (!nach) return std::move(nach).fehler_nehmen();
  return Umbenannt{std::move(*von), std::move(*nach)};
}

Ergebnis<Vermerk> vermerk_lesen(const json& w) {
  if (!w.is_object()) return fehlschlag("kein Objekt");
  Vermerk v;
  // Stores a required number into its target or reports the error; on failure the target keeps its
  // default.
  auto zahl = [&](const char* name, std::uint64_t& ziel) -> Ergebnis<void> {
    auto z = pflicht(feld_u64(w, name), name);
    if (!z) return std::move(z).fehler_nehmen();
    ziel = *z;
    return {};
  };
  auto text = [&](const char* name, std::string& ziel) -> Ergebnis<void> {
    auto t = pflicht(feld_text(w, name), name);
    if (!t) return std::move(t).fehler_nehmen();
    ziel = std::move(*t);
    return {};
  };
  // All eight helpers run while the braced list is built, which C++ evaluates left to right,
  // before the loop looks at any result. The error returned is therefore that of the first failing
  // field in this order, even though the later fields were read as well.
  for (auto r : {zahl("nr", v.nr), text("art", v.art), text("von", v.von), text("nach", v.nach),
                 zahl("am", v.am), zahl("kopiert", v.kopiert), zahl("gleich", v.gleich), zahl("bytes", v.bytes)})
    if (!r) return std::move(r).fehler_nehmen();
  auto liste = feld_array(w, "umbenannt");
  if (!liste) return std::move(liste).fehler_nehmen();
  // Unlike the top-level lists, `umbenannt` is required in every journal entry: an empty array is
  // accepted, but a missing one is an error.
  if (!*liste) return fehlschlag("es fehlt umbenannt");
  for (const auto& u : **liste) {
    auto gelesen = umbenannt_lesen(u);
    if (!gelesen) return std::move(gelesen).fehler_nehmen();
    v.umbenannt.push_back(std::move(*gelesen));
  }
  return v;
}

Ergebnis<Verlassen> verlassen_lesen(const json& w) {
  if (!w.is_object()) return fehlschlag("kein Objekt");
  auto pfad = pflicht(feld_text(w, "pfad"), "pfad");
  if (!pfad) return std::move(pfad).fehler_nehmen();
  auto am = pflicht(feld_u64(w, "am"), "am");
  if (!am) return std::move(am).fehler_nehmen();
  return Verlassen{std::move(*pfad), *am};
}

}  // namespace

JsonGeordnet umbenannt_json(const Umbenannt& u) { return json_objekt({{"von", u.von}, {"nach", u.nach}}); }

JsonGeordnet vermerk_json(const Vermerk& v) {
  return json_objekt({{"nr", v.nr},
                      {"art", v.art},
                      {"von", v.von},
                      {"nach", v.nach},
                      {"am", v.am},
                      {"kopiert", v.kopiert},
                      {"gleich", v.gleich},
                      {"bytes", v.bytes},
                      {"umbenannt", json_liste(v.umbenannt, umbenannt_json)}});
}

JsonGeordnet verlassen_json(const Verlassen& v) { return json_objekt({{"pfad", v.pfad}, {"am", v.am}}); }

JsonGeordnet konfig_json(const Konfig& k) {
  // The version is always written as the constant 1, not taken from `k.v`.
  return json_objekt({{"v", 1},
                      {"wurzel", json_oder_null(k.wurzel)},
                      {"vermerke", json_liste(k.vermerke, vermerk_json)},
                      {"verlassen", json_liste(k.verlassen, verlassen_json)}});
}

std::string konfig_text(const Konfig& k) { return json_huebsch(konfig_json(k)); }

Ergebnis<Konfig> konfig_lesen(std::string_view text) {
  auto gelesen = record_lesen(text, {{}, {"vermerke", "*"}, {"vermerke", "*", "umbenannt", "*"}, {"verlassen", "*"}});
  if (!gelesen) return std::move(gelesen).fehler_nehmen();
  const json& w = *gelesen;
  Konfig k;
  auto v = feld_u32(w, "v");
  if (!v) return std::move(v).fehler_nehmen();
  // A missing `v` reads as 0 instead of failing.
  k.v = v->value_or(0);
  auto wurzel = feld_text(w, "wurzel", NullIst::fehlt);
  if (!wurzel) return std::move(wurzel).fehler_nehmen();
  k.wurzel = std::move(*wurzel);
  auto vermerke = feld_array(w, "vermerke");
  if (!vermerke) return std::move(vermerke).fehler_nehmen();
  // Both lists are optional and stay empty when absent; when present, one bad element rejects the
  // whole file.
  if (*vermerke)
    for (const auto& x : **vermerke) {
      auto r = vermerk_lesen(x);
      if (!r) return std::move(r).fehler_nehmen();
      k.vermerke.push_back(std::move(*r));
    }
  auto verlassen = feld_array(w, "verlassen");
  if (!verlassen) return std::move(verlassen).fehler_nehmen();
  if (*verlassen)
    for (const auto& x : **verlassen) {
      auto r = verlassen_lesen(x);
      if (!r) return std::move(r).fehler_nehmen();
      k.verlassen.push_back(std::move(*r));
    }
  return k;
}

Ergebnis<void> konfig_schreiben(const std::string& pfad, const Konfig& k) {
  // `atomar_schreiben` is only reached when `unlesbares_beiseite` succeeds; otherwise its error is
  // returned and nothing is written.
  if (auto beiseite = unlesbares_beiseite(pfad, jetzt_ms()); !beiseite) return std::move(beiseite).fehler_nehmen();
  return atomar_schreiben(pfad, konfig_text(k));
}

}  // namespace kelbo
