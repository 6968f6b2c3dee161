#pragma once
// One call of the page as the dispatcher sees it, and what a command body answers.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "grund/ergebnis.hpp"

namespace kelbo {

using Bytes = std::vector<std::uint8_t>;
// Ordered: answers and events keep their members in the order the commands build them.
using Json = nlohmann::ordered_json;

// The request body: a JSON value (normally the object of named arguments) or raw bytes.
using Koerper = std::variant<Json, Bytes>;

struct Aufruf {
  std::string befehl;
  Koerper koerper = Json::object();
  std::vector<std::pair<std::string, std::string>> kopfzeilen;

  // Header value by name, ASCII case-insensitive (HTTP header names carry no case).
  std::optional<std::string> kopf(std::string_view name) const;
  bool roh() const { return std::holds_alternative<Bytes>(koerper); }
};

// A command's answer: JSON, or raw bytes (only file contents).
using Antwort = std::variant<Json, Bytes>;

// Argument reading, the same for every command: the texts are the ones the page sees.
//   "invalid args `{arg}` for command `{cmd}`: {detail}"
Ergebnis<std::string> arg_text(const Aufruf& a, std::string_view name);
Ergebnis<std::optional<std::string>> arg_text_opt(const Aufruf& a, std::string_view name);
Ergebnis<std::uint64_t> arg_u64(const Aufruf& a, std::string_view name);
Ergebnis<std::optional<std::uint64_t>> arg_u64_opt(const Aufruf& a, std::string_view name);
Ergebnis<std::optional<bool>> arg_bool_opt(const Aufruf& a, std::string_view name);
// Any JSON value, null included; only a missing member is refused. The value stays in the call.
Ergebnis<const Json*> arg_json(const Aufruf& a, std::string_view name);

// A call's JSON body, read in linear time and stack. Text that is not one JSON value fails with
// `kaputt`; a member nested deeper than JSON_TIEFE_HOECHSTENS is refused with the invalid-args
// text, so no command ever sees it. A body that is itself no object names no member and fails
// with `kaputt` too.
Ergebnis<Json> koerper_lesen(const std::string& befehl, std::string_view text, std::string_view kaputt);

}  // namespace kelbo
