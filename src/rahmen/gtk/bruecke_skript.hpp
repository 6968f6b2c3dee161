#pragma once
#include <string>
#include <string_view>

namespace kelbo::rahmen {

// The framework's page script, injected at document start into top-level pages of the asset
// origin only. Besides, only the web-process extension's start data carries the key.
std::string brueckenskript(std::string_view schluessel);

}  // namespace kelbo::rahmen
