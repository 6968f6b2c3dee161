#pragma once
// What a command body may reach: the states the application manages, the system services,
// events to the page and the application's directories. Built once by setup from the application handle.
namespace kelbo {

struct SpeicherWache;
struct Beenden;
struct Beobachter;
struct Wahl;
class Sperre;
struct Liste;
class Systemdienste;
class Ereignisse;
struct Verzeichnisse;

struct Kontext {
  SpeicherWache& wache;
  Beenden& beenden;
  Beobachter& beobachter;
  Wahl& wahl;
  Sperre& sperre;
  Liste& liste;
  Systemdienste& dienste;
  Ereignisse& ereignisse;
  const Verzeichnisse& verzeichnisse;
};

}  // namespace kelbo
