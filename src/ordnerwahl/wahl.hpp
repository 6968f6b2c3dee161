#pragma once
// The folder choice (managed state).
namespace kelbo {
struct Wahl {};
}  // namespace kelbo
