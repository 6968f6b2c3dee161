#pragma once
// JSON text of n arrays or objects inside one another, each with a member after the nested one
// ([[0,1],1] or {"a":{"a":0,"b":1},"b":1}): the shape that makes a reader copy what it built.
#include <cstddef>
#include <string>

namespace kelbo::test {

inline std::string verschachtelt(std::size_t n, bool objekte) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += objekte ? "{\"a\":" : "[";
  s += "0";
  for (std::size_t i = 0; i < n; ++i) s += objekte ? ",\"b\":1}" : ",1]";
  return s;
}

}  // namespace kelbo::test
