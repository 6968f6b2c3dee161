#pragma once
// The storage guard's finding of this start (managed state).
namespace kelbo {
struct SpeicherWache {};
}  // namespace kelbo
