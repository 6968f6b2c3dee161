# libFuzzer targets; configure with clang: -DCMAKE_CXX_COMPILER=clang++ -DKELBO_FUZZ=ON.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "KELBO_FUZZ needs clang++ (libFuzzer)")
endif()

set(KELBO_FUZZ_FLAGS -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)

add_executable(fuzz_url tests/fuzz/url_fuzz.cpp src/grund/url.cpp src/grund/prozent.cpp src/grund/abbruch.cpp)
target_include_directories(fuzz_url PRIVATE src ${CMAKE_BINARY_DIR}/generiert)
target_compile_options(fuzz_url PRIVATE ${KELBO_WARNUNGEN} ${KELBO_FUZZ_FLAGS})
target_link_options(fuzz_url PRIVATE ${KELBO_FUZZ_FLAGS})
target_link_libraries(fuzz_url PRIVATE PkgConfig::ICU)

add_executable(fuzz_pfad tests/fuzz/pfad_fuzz.cpp src/ordner/pfad.cpp src/ordner/kopfzeilen.cpp
  src/rahmen/kern/aufruf.cpp src/grund/json.cpp src/grund/prozent.cpp src/grund/utf8.cpp src/grund/systemfehler.cpp
  src/grund/namen.cpp)
target_include_directories(fuzz_pfad PRIVATE src ${CMAKE_BINARY_DIR}/generiert)
target_compile_options(fuzz_pfad PRIVATE ${KELBO_WARNUNGEN} ${KELBO_FUZZ_FLAGS})
target_link_options(fuzz_pfad PRIVATE ${KELBO_FUZZ_FLAGS})
target_link_libraries(fuzz_pfad PRIVATE nlohmann_json::nlohmann_json)

# The strict readers of the stored records (list, folder choice, marker).
add_executable(fuzz_json tests/fuzz/json_fuzz.cpp src/grund/json.cpp src/grund/json_felder.cpp
  src/grund/atomar.cpp src/grund/schreiben.cpp src/grund/systemfehler.cpp src/grund/utf8.cpp src/grund/lesen.cpp src/grund/zeit.cpp
  src/ordnerliste/datei.cpp src/ordnerliste/liste.cpp src/grund/namen.cpp src/ordner/pfade.cpp
  src/grund/meldung.cpp
  src/ordnerwahl/konfig.cpp src/ordnerwahl/marke.cpp src/grund/eintragskennung.cpp)
target_include_directories(fuzz_json PRIVATE src tests ${CMAKE_BINARY_DIR}/generiert)
target_compile_options(fuzz_json PRIVATE ${KELBO_WARNUNGEN} ${KELBO_FUZZ_FLAGS})
target_link_options(fuzz_json PRIVATE ${KELBO_FUZZ_FLAGS})
target_link_libraries(fuzz_json PRIVATE nlohmann_json::nlohmann_json)

# The bridge's reading of a call: its JSON body and the arguments taken from it.
add_executable(fuzz_bruecke tests/fuzz/bruecke_fuzz.cpp src/rahmen/kern/bruecke.cpp src/rahmen/kern/aufruf.cpp
  src/grund/json.cpp src/grund/prozent.cpp)
target_include_directories(fuzz_bruecke PRIVATE src tests ${CMAKE_BINARY_DIR}/generiert)
target_compile_options(fuzz_bruecke PRIVATE ${KELBO_WARNUNGEN} ${KELBO_FUZZ_FLAGS})
target_link_options(fuzz_bruecke PRIVATE ${KELBO_FUZZ_FLAGS})
target_link_libraries(fuzz_bruecke PRIVATE nlohmann_json::nlohmann_json)
