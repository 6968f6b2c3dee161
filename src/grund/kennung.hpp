#pragma once
// The application's identity, compiled in.
namespace kelbo {
inline constexpr const char* PRODUKT = "Kelbo";
inline constexpr const char* VERSION = "0.1.5";
// Four lower-case labels, the last "desktop"; names the D-Bus name and the per-user directories.
inline constexpr const char* KENNUNG = "app.kelbo.studium.desktop";
}  // namespace kelbo
