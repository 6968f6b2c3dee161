#pragma once
// Kinds of web permission request the window tells apart, and the answers to them. A user-media
// request asks once per device kind.
namespace kelbo::rahmen {
enum class Anfrageart { mikrofon, kamera, standort, mitteilungen, andere_aufnahme, zeiger_sperre, andere };
enum class Anfrageentscheid { erlauben, ablehnen, standard };
}  // namespace kelbo::rahmen
