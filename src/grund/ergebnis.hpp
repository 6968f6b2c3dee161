#pragma once
// A value or a refusal: its text, and its kind for code that must tell refusals apart. Expected
// failures travel as values across module boundaries; programming errors abort (see grund/abbruch.hpp) and are never carried here.
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace kelbo {

// What code may act on; the text is for the user and is never compared.
enum class Fehlerart {
  allgemein,
  gewechselt,   // the data folder changed under the page, which must reload
  abgebrochen,  // the user stopped it
};

struct Fehler {
  std::string text;
  Fehlerart art = Fehlerart::allgemein;
};

inline Fehler fehlschlag(std::string text, Fehlerart art = Fehlerart::allgemein) {
  return Fehler{std::move(text), art};
}

template <class T>
class [[nodiscard]] Ergebnis {
 public:
  template <class U = T>
    requires std::is_constructible_v<T, U&&> && (!std::is_same_v<std::remove_cvref_t<U>, Fehler>) &&
             (!std::is_same_v<std::remove_cvref_t<U>, Ergebnis>)
  Ergebnis(U&& wert) : inhalt_(std::in_place_index<0>, std::forward<U>(wert)) {}
  Ergebnis(Fehler f) : inhalt_(std::in_place_index<1>, std::move(f)) {}
  // The runtime needs it to carry a task's result; a default value, never a refusal.
  Ergebnis()
    requires std::is_default_constructible_v<T>
      : inhalt_(std::in_place_index<0>) {}

  bool ok() const { return inhalt_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& wert() & { return std::get<0>(inhalt_); }
  const T& wert() const& { return std::get<0>(inhalt_); }
  T&& wert() && { return std::get<0>(std::move(inhalt_)); }
  T* operator->() { return &wert(); }
  const T* operator->() const { return &wert(); }
  T& operator*() & { return wert(); }
  const T& operator*() const& { return wert(); }

  const std::string& fehler() const { return std::get<1>(inhalt_).text; }
  Fehlerart art() const { return std::get<1>(inhalt_).art; }
  Fehler fehler_nehmen() && { return std::get<1>(std::move(inhalt_)); }

 private:
  std::variant<T, Fehler> inhalt_;
};

template <>
class [[nodiscard]] Ergebnis<void> {
 public:
  Ergebnis() = default;
  Ergebnis(Fehler f) : fehler_(std::move(f)) {}

  bool ok() const { return !fehler_; }
  explicit operator bool() const { return ok(); }
  const std::string& fehler() const { return fehler_->text; }
  Fehlerart art() const { return fehler_->art; }
  Fehler fehler_nehmen() && { return std::move(*fehler_); }

 private:
  std::optional<Fehler> fehler_;
};

}  // namespace kelbo
