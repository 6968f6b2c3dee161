#pragma once
// Stands in for the system's dialogs and opener: answers what the test sets and records every
// call; safe from any thread.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "rahmen/kern/dienste.hpp"

namespace kelbo::test {

class DiensteAttrappe : public Systemdienste {
 public:
  Ergebnis<std::optional<std::string>> speichern_dialog(const SpeicherAnfrage& anfrage) override {
    std::lock_guard l(m_);
    speicher_anfragen.push_back(anfrage);
    if (fehler) return fehlschlag(*fehler);
    return speicher_antwort;
  }
  Ergebnis<std::optional<std::string>> ordner_dialog(const OrdnerAnfrage& anfrage) override {
    std::lock_guard l(m_);
    ordner_anfragen.push_back(anfrage);
    if (ordner_fehler) return fehlschlag(*ordner_fehler);
    return ordner_antwort;
  }
  Ergebnis<void> adresse_oeffnen(const std::string& adresse) override { return merken(adressen, adresse); }
  Ergebnis<void> datei_oeffnen(const std::string& pfad) override { return merken(dateien, pfad); }
  Ergebnis<void> zeigen(const std::string& pfad) override { return merken(gezeigt, pfad); }

  // Set before the calls; read after them.
  std::optional<std::string> fehler;  // every call fails with this text
  std::optional<std::string> speicher_antwort;
  std::optional<std::string> ordner_antwort;
  std::optional<std::string> ordner_fehler;  // the folder chooser fails with this text
  std::vector<SpeicherAnfrage> speicher_anfragen;
  std::vector<OrdnerAnfrage> ordner_anfragen;
  std::vector<std::string> adressen, dateien, gezeigt;

 private:
  Ergebnis<void> merken(std::vector<std::string>& liste, const std::string& wert) {
    std::lock_guard l(m_);
    liste.push_back(wert);
    if (fehler) return fehlschlag(*fehler);
    return {};
  }
  std::mutex m_;
};

}  // namespace kelbo::test
