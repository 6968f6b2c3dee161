/*
 * Reads named call arguments with the same error texts for every command. Each reader goes through
 * member, which refuses a raw-bytes body and yields nullptr for a missing member or a body that is
 * not an object. The required readers turn nullptr into the missing-key error, while the _opt
 * readers turn it, and JSON null, into an empty optional. Type mismatches are worded by
 * falscher_typ, and koerper_lesen parses the body text, turning a named depth failure into the
 * same invalid-args shape.
 */
#include "rahmen/kern/aufruf.hpp"

#include <cmath>
#include <limits>

#include "grund/ascii.hpp"
#include "grund/json.hpp"

namespace kelbo {

namespace {

Fehler ungueltig(std::string_view befehl, std::string_view name, const std::string& detail) {
  // Every argument error has this one shape, for example "invalid args `id` for command `x`:
  // command x missing required key id".
  return fehlschlag("invalid args `" + std::string(name) + "` for command `" + std::string(befehl) + "`: " + detail);
}
Fehler ungueltig(const Aufruf& a, std::string_view name, const std::string& detail) {
  return ungueltig(a.befehl, name, detail);
}

// A JSON value as the reader's mismatch text names it: "invalid type: string \"x\", expected u64".
std::string beschreibung(const Json& w) {
  switch (w.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (w.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::string: return "string " + w.dump();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + w.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + w.dump() + "`";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

std::string falscher_typ(const Json& w, std::string_view erwartet) {
  // A negative integer is worded as a wrong value rather than a wrong type: -5 where u64 is
  // expected gives "invalid value: integer `-5`, expected u64".
  std::string art = w.is_number_integer() && w.get<std::int64_t>() < 0 ? "invalid value: " : "invalid type: ";
  return art + beschreibung(w) + ", expected " + std::string(erwartet);
}

// The member of the argument, or nullptr; fails for a raw body.
Ergebnis<const Json*> member(const Aufruf& a, std::string_view name) {
  if (a.roh())
    return ungueltig(a, name,
                     "command " + a.befehl + " expected a value for key " + std::string(name) +
                         " but the IPC call used a bytes payload");
  const auto& j = std::get<Json>(a.koerper);
  // A body that is an array or a scalar has no members, so every argument reads as absent rather
  // than as having the wrong type.
  if (!j.is_object()) return static_cast<const Json*>(nullptr);
  auto it = j.find(std::string(name));
  if (it == j.end()) return static_cast<const Json*>(nullptr);
  return &*it;
}

Fehler fehlt(const Aufruf& a, std::string_view name) {
  return ungueltig(a, name, "command " + a.befehl + " missing required key " + std::string(name));
}

std::optional<std::uint64_t> als_u64(const Json& w) {
  // An unsigned number is taken as it is, and a signed one only when it is not negative. Floats
  // such as 1.0 are refused even when whole.
  if (w.is_number_unsigned()) return w.get<std::uint64_t>();
  if (w.is_number_integer()) {
    auto v = w.get<std::int64_t>();
    if (v >= 0) return static_cast<std::uint64_t>(v);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> Aufruf::kopf(std::string_view name) const {
  // The scan is linear and the first matching header wins when a name appears more than once.
  for (const auto& [n, w] : kopfzeilen)
    if (gleich_ohne_fall(n, name)) return w;
  return std::nullopt;
}

Ergebnis<std::optional<std::string>> arg_text_opt(const Aufruf& a, std::string_view name) {
  auto m = member(a, name);
  if (!m) return std::move(m).fehler_nehmen();
  const Json* w = *m;
  // In the optional readers a JSON null counts as absent. In arg_text the same null fails as
  // "invalid type: null, expected a string".
  if (!w || w->is_null()) return std::optional<std::string>{};
  if (!w->is_string()) return ungueltig(a, name, falscher_typ(*w, "a string"));
  return std::optional<std::string>(w->get<std::string>());
}

Ergebnis<std::string> arg_text(const Aufruf& a, std::string_view name) {
  auto m = member(a, name);
  if (!m) return std::move(m).fehler_nehmen();
  const Json* w = *m;
  if (!w) return fehlt(a, name);
  if (!w->is_string()) return ungueltig(a, name, falscher_typ(*w, "a string"));
  return w->get<std::string>();
}

Ergebnis<std::optional<std::uint64_t>> arg_u64_opt(const Aufruf& a, std::string_view name) {
  auto m = member(a, name);
  if (!m) return std::move(m).fehler_nehmen();
  const Json* w = *m;
  if (!w || w->is_null()) return std::optional<std::uint64_t>{};
  auto v = als_u64(*w);
  if (!v) return ungueltig(a, name, falscher_typ(*w, "u64"));
  return std::optional<std::uint64_t>(*v);
}

Ergebnis<std::uint64_t> arg_u64(const Aufruf& a, std::string_view name) {
  auto m = member(a, name);
  if (!m) return std::move(m).fehler_nehmen();
  const Json* w = *m;
  // Unlike a missing member, a member that is present but null is a type error here, since als_u64
  // refuses null.
  if (!w) return fehlt(a, name);
  auto v = als_u64(*w);
  if (!v) return ungueltig(a, name, falscher_typ(*w, "u64"));
  return *v;
}

Ergebnis<std::optional<bool>> arg_bool_opt(const Aufruf& a, std::string_view name) {
  auto m = member(a, name);
  if (!m) return std::move(m).fehler_nehmen();
  const Json* w = *m;
  if (!w || w->is_null()) return std::optional<bool>{};
  if (!w->is_boolean()) return ungueltig(a, name, falscher_typ(*w, "a boolean"));
  return std::optional<bool>(w->get<bool>());
}

Ergebnis<const Json*> arg_json(const Aufruf& a, std::string_view name) {
  auto m = member(a, name);
  if (!m) return std::move(m).fehler_nehmen();
  // Null passes here; only absence fails. The pointer refers into the call's own body, so it is
  // valid only while that Aufruf lives unchanged.
  if (!*m) return fehlt(a, name);
  return *m;
}

Ergebnis<Json> koerper_lesen(const std::string& befehl, std::string_view text, std::string_view kaputt) {
  auto k = json_koerper_lesen(text);
  if (k.art == JsonKoerper::Art::ok) return std::move(k.wert);
  // Only a depth failure that names its member gets the invalid-args text. Every other failure,
  // including depth with no member, returns the caller's `kaputt` text.
  if (k.art == JsonKoerper::Art::zu_tief && k.glied)
    return ungueltig(befehl, *k.glied,
                     "more than " + std::to_string(JSON_TIEFE_HOECHSTENS) + " arrays and objects inside one another");
  return fehlschlag(std::string(kaputt));
}

}  // namespace kelbo
