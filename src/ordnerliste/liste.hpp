#pragma once
// The folder list (managed state).
namespace kelbo {
struct Liste {};
}  // namespace kelbo
