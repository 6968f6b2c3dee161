#pragma once
// Answers on the application's own URI schemes, with the CORS headers of the asking origin.
#include <string>

#include "rahmen/kern/bruecke.hpp"

typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace kelbo::rahmen {

// An empty `ursprung` sends no CORS headers; `zusatz_name` adds one header of its own.
void antwort_senden(WebKitURISchemeRequest* anfrage, Brueckenantwort antwort, const std::string& ursprung,
                    const char* zusatz_name = nullptr, const char* zusatz_wert = nullptr);

// The CORS preflight: 204, POST only, the asked-for headers allowed, cached for ten minutes.
void vorabfrage_beantworten(WebKitURISchemeRequest* anfrage, const std::string& ursprung,
                            const std::string& erbetene_kopfzeilen);

}  // namespace kelbo::rahmen
