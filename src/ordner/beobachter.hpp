#pragma once
// The folder watcher slot (managed state).
namespace kelbo {
struct Beobachter {};
}  // namespace kelbo
