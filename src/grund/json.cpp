#include "grund/json.hpp"

#include <optional>
#include <type_traits>
#include <unordered_map>
#include <utility>

namespace kelbo {

namespace {

using nlohmann::json;

// Repeated names are noted only in objects this near the top; every record's own objects are.
constexpr std::size_t DOPPELT_TIEFE = 8;

// Builds the value from the bottom up: each finished array or object is moved into its parent
// once, and an object's members are gathered before the object is made, so nothing is copied
// and the cost stays linear whatever the shape. The parser itself keeps no stack of calls.
template <class J>
class Aufbau : public nlohmann::json_sax<J> {
 public:
  using typename nlohmann::json_sax<J>::number_integer_t;
  using typename nlohmann::json_sax<J>::number_unsigned_t;
  using typename nlohmann::json_sax<J>::number_float_t;
  using typename nlohmann::json_sax<J>::string_t;
  using typename nlohmann::json_sax<J>::binary_t;

  explicit Aufbau(bool abschneiden) : abschneiden_(abschneiden) {}

  J wurzel;
  std::vector<std::vector<std::string>> doppelt;
  bool zu_tief = false;
  std::optional<std::string> tiefes_glied;

  bool null() override { return wert(J(nullptr)); }
  bool boolean(bool b) override { return wert(J(b)); }
  bool number_integer(number_integer_t n) override { return wert(J(n)); }
  bool number_unsigned(number_unsigned_t n) override { return wert(J(n)); }
  bool number_float(number_float_t f, const string_t&) override { return wert(J(f)); }
  bool string(string_t& s) override { return wert(J(std::move(s))); }
  bool binary(binary_t& b) override { return wert(J::binary(std::move(b))); }

  bool start_object(std::size_t) override { return oeffnen(true); }
  bool start_array(std::size_t) override { return oeffnen(false); }
  bool key(string_t& k) override {
    if (ueber_ > 0) return true;
    auto& e = stapel_.back();
    auto [it, neu] = e.stellen.try_emplace(k, e.glieder.size());
    if (!neu && !e.doppelt) {
      e.doppelt = true;
      if (stapel_.size() <= DOPPELT_TIEFE) doppelt.push_back(pfad());
    }
    e.stelle = it->second;
    e.schluessel = std::move(k);
    return true;
  }
  bool end_object() override { return schliessen(); }
  bool end_array() override { return schliessen(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  struct Ebene {
    bool objekt;
    std::vector<std::pair<std::string, J>> glieder;  // an array's names stay empty
    std::unordered_map<std::string, std::size_t> stellen;
    std::string schluessel;
    std::size_t stelle = 0;  // where the value of the current name goes
    bool doppelt = false;
  };
  // Growing the stack or a member list must move what it holds, never copy it.
  static_assert(std::is_nothrow_move_constructible_v<Ebene>);
  static_assert(std::is_nothrow_move_constructible_v<std::pair<std::string, J>>);
  const bool abschneiden_;
  std::vector<Ebene> stapel_;
  std::size_t ueber_ = 0;  // open containers beyond the limit, which are skipped

  bool oeffnen(bool objekt) {
    if (ueber_ > 0) {
      ++ueber_;
      return true;
    }
    if (stapel_.size() == JSON_TIEFE_HOECHSTENS) {
      if (!abschneiden_) {
        zu_tief = true;
        if (stapel_.front().objekt) tiefes_glied = stapel_.front().schluessel;
        return false;
      }
      ueber_ = 1;
      return true;
    }
    stapel_.push_back(Ebene{objekt, {}, {}, {}, 0, false});
    return true;
  }

  bool schliessen() {
    if (ueber_ > 0) return --ueber_ > 0 || wert(J(nullptr));
    Ebene e = std::move(stapel_.back());
    stapel_.pop_back();
    J fertig;
    if (e.objekt) {
      fertig = J::object();
      auto& o = fertig.template get_ref<typename J::object_t&>();
      if constexpr (requires { o.reserve(std::size_t{}); }) {
        // The order-keeping map is a vector that would copy its members when it grows.
        o.reserve(e.glieder.size());
        for (auto& [k, w] : e.glieder) o.emplace_back(std::move(k), std::move(w));
      } else {
        for (auto& [k, w] : e.glieder) o.emplace(std::move(k), std::move(w));
      }
    } else {
      fertig = J::array();
      auto& a = fertig.template get_ref<typename J::array_t&>();
      a.reserve(e.glieder.size());
      for (auto& g : e.glieder) a.push_back(std::move(g.second));
    }
    return wert(std::move(fertig));
  }

  bool wert(J&& w) {
    if (ueber_ > 0) return true;
    if (stapel_.empty()) {
      wurzel = std::move(w);
      return true;
    }
    auto& e = stapel_.back();
    if (e.objekt && e.stelle < e.glieder.size())
      e.glieder[e.stelle].second = std::move(w);  // a repeated name keeps its last value
    else
      e.glieder.emplace_back(e.objekt ? std::move(e.schluessel) : std::string(), std::move(w));
    return true;
  }

  std::vector<std::string> pfad() const {
    std::vector<std::string> p;
    for (std::size_t i = 0; i + 1 < stapel_.size(); ++i) {
      const auto& e = stapel_[i];
      p.push_back(e.objekt ? e.schluessel : std::to_string(e.glieder.size()));
    }
    return p;
  }
};

// Neither a byte-order mark nor a NUL belongs to JSON text; the library would skip the one and
// stop reading at the other.
bool fremde_bytes(std::string_view text) {
  return text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos;
}

template <class J>
std::optional<std::size_t> kompakt_groesse(const J& wert, std::size_t grenze, json::error_handler_t fehler) {
  struct Stelle {
    const J* behaelter;
    typename J::const_iterator naechstes;
  };
  std::vector<Stelle> stapel;
  std::size_t n = 0;
  const J* w = &wert;
  try {
    for (;;) {
      if (w && w->is_structured()) {
        n += 2;  // the brackets
        stapel.push_back({w, w->cbegin()});
      } else if (w) {
        n += w->dump(-1, ' ', false, fehler).size();
      }
      w = nullptr;
      if (n > grenze) return grenze + 1;
      while (!stapel.empty() && stapel.back().naechstes == stapel.back().behaelter->cend()) stapel.pop_back();
      if (stapel.empty()) return n;
      auto& s = stapel.back();
      if (s.naechstes != s.behaelter->cbegin()) n += 1;  // the comma
      if (s.behaelter->is_object()) n += J(s.naechstes.key()).dump(-1, ' ', false, fehler).size() + 1;
      w = &*s.naechstes;
      ++s.naechstes;
    }
  } catch (const json::type_error&) {
    return std::nullopt;
  }
}

}  // namespace

Ergebnis<JsonGelesen> json_streng_lesen(std::string_view text) {
  if (fremde_bytes(text)) return fehlschlag("kein gültiges JSON");
  Aufbau<json> aufbau(true);
  bool ok = json::sax_parse(text.begin(), text.end(), &aufbau, json::input_format_t::json, true);
  if (!ok) return fehlschlag("kein gültiges JSON");
  return JsonGelesen{std::move(aufbau.wurzel), std::move(aufbau.doppelt)};
}

JsonKoerper json_koerper_lesen(std::string_view text) {
  JsonKoerper k;
  if (fremde_bytes(text)) return k;
  Aufbau<JsonGeordnet> aufbau(false);
  bool ok = JsonGeordnet::sax_parse(text.begin(), text.end(), &aufbau, json::input_format_t::json, true);
  if (aufbau.zu_tief) {
    k.art = JsonKoerper::Art::zu_tief;
    k.glied = std::move(aufbau.tiefes_glied);
  } else if (ok) {
    k.art = JsonKoerper::Art::ok;
    k.wert = std::move(aufbau.wurzel);
  }
  return k;
}

std::optional<std::size_t> json_kompakt_groesse(const json& wert, std::size_t grenze, json::error_handler_t fehler) {
  return kompakt_groesse(wert, grenze, fehler);
}

std::optional<std::size_t> json_kompakt_groesse(const JsonGeordnet& wert, std::size_t grenze,
                                                json::error_handler_t fehler) {
  return kompakt_groesse(wert, grenze, fehler);
}

std::string json_huebsch(const JsonGeordnet& wert) {
  return wert.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string json_kompakt(const JsonGeordnet& wert) {
  return wert.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

JsonGeordnet json_sortiert(const json& wert) {
  // json keeps its names in a std::map, whose order for std::string is the byte order.
  switch (wert.type()) {
    case json::value_t::object: {
      JsonGeordnet o = JsonGeordnet::object();
      for (auto it = wert.begin(); it != wert.end(); ++it) o[it.key()] = json_sortiert(it.value());
      return o;
    }
    case json::value_t::array: {
      JsonGeordnet a = JsonGeordnet::array();
      for (const auto& w : wert) a.push_back(json_sortiert(w));
      return a;
    }
    default:
      return JsonGeordnet(wert);
  }
}

}  // namespace kelbo
