#pragma once
// Kinds of web permission request the window tells apart, and the answers to them.
namespace kelbo::rahmen {
// A user-media request asks once per device kind: `mikrofon` for audio, `kamera` for video;
// `andere_aufnahme` for a capture of neither (a display capture).
enum class Anfrageart { mikrofon, kamera, standort, mitteilungen, andere_aufnahme, zeiger_sperre, andere };
// erlauben: allow the request; ablehnen: deny it; standard: leave it alone so the engine
// applies its default (do not handle the signal).
enum class Anfrageentscheid { erlauben, ablehnen, standard };
}  // namespace kelbo::rahmen
