#include "grund/json.hpp"

#include <optional>

namespace kelbo {

namespace {

using nlohmann::json;

// Builds the value like the library's own DOM parser, but notes every object in which a
// name repeats; the library alone would silently keep the last one.
class Aufbau : public nlohmann::json_sax<json> {
 public:
  json wurzel;
  std::vector<std::vector<std::string>> doppelt;

  bool null() override { return wert(json(nullptr)); }
  bool boolean(bool b) override { return wert(json(b)); }
  bool number_integer(number_integer_t n) override { return wert(json(n)); }
  bool number_unsigned(number_unsigned_t n) override { return wert(json(n)); }
  bool number_float(number_float_t f, const string_t&) override { return wert(json(f)); }
  bool string(string_t& s) override { return wert(json(std::move(s))); }
  bool binary(binary_t& b) override { return wert(json::binary(std::move(b))); }

  bool start_object(std::size_t) override {
    json* o = wert(json::object()) ? letzter_ : nullptr;
    stapel_.push_back({o, {}, false});
    return true;
  }
  bool key(string_t& k) override {
    auto& e = stapel_.back();
    if (!e.doppelt && e.ort->contains(k)) {
      e.doppelt = true;
      doppelt.push_back(pfad());
    }
    e.schluessel = std::move(k);
    return true;
  }
  bool end_object() override {
    stapel_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    json* a = wert(json::array()) ? letzter_ : nullptr;
    stapel_.push_back({a, {}, false});
    return true;
  }
  bool end_array() override {
    stapel_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  struct Ebene {
    json* ort;
    std::string schluessel;
    bool doppelt;
  };
  std::vector<Ebene> stapel_;
  json* letzter_ = nullptr;

  bool wert(json&& w) {
    if (stapel_.empty()) {
      wurzel = std::move(w);
      letzter_ = &wurzel;
    } else if (auto& e = stapel_.back(); e.ort->is_object()) {
      letzter_ = &((*e.ort)[e.schluessel] = std::move(w));
    } else {
      e.ort->push_back(std::move(w));
      letzter_ = &e.ort->back();
    }
    return true;
  }

  std::vector<std::string> pfad() const {
    std::vector<std::string> p;
    for (std::size_t i = 0; i + 1 < stapel_.size(); ++i) {
      const auto& e = stapel_[i];
      if (e.ort->is_object())
        p.push_back(e.schluessel);
      else
        p.push_back(std::to_string(e.ort->size() - 1));
    }
    return p;
  }
};

}  // namespace

Ergebnis<JsonGelesen> json_streng_lesen(std::string_view text) {
  Aufbau aufbau;
  bool ok = json::sax_parse(text.begin(), text.end(), &aufbau, json::input_format_t::json, true);
  if (!ok) return fehlschlag("kein gültiges JSON");
  return JsonGelesen{std::move(aufbau.wurzel), std::move(aufbau.doppelt)};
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
