#pragma once
// The quit state (managed state).
namespace kelbo {
struct Beenden {};
}  // namespace kelbo
