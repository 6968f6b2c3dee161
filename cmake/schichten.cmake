# One static library per layer of src/schichten.txt: kelbo_<layer> (a "/" becomes "_") holds
# src/<layer>/*.cpp and links exactly the layers the list lets it use, so a test that links one
# layer cannot reach code above it. The display layers (rahmen/gtk, start) are built twice, with
# and without automation, in fenster.cmake.
set(KELBO_ANZEIGE_SCHICHTEN rahmen/gtk start)
set(KELBO_KERN_SCHICHTEN "")

file(STRINGS ${CMAKE_SOURCE_DIR}/src/schichten.txt zeilen)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/schichten.txt)
foreach(zeile ${zeilen})
  string(REGEX REPLACE "#.*" "" zeile "${zeile}")
  string(STRIP "${zeile}" zeile)
  if(zeile STREQUAL "")
    continue()
  endif()
  string(REGEX MATCH "^([^:]+):(.*)$" _ "${zeile}")
  string(STRIP "${CMAKE_MATCH_1}" schicht)
  string(STRIP "${CMAKE_MATCH_2}" unten)
  separate_arguments(unten)
  set(KELBO_NUTZT_${schicht} ${unten})
  if(NOT schicht IN_LIST KELBO_ANZEIGE_SCHICHTEN)
    list(APPEND KELBO_KERN_SCHICHTEN ${schicht})
  endif()
endforeach()

# kelbo_<layer> for a layer's name.
function(kelbo_ziel ergebnis schicht)
  string(REPLACE "/" "_" name ${schicht})
  set(${ergebnis} kelbo_${name} PARENT_SCOPE)
endfunction()

foreach(schicht ${KELBO_KERN_SCHICHTEN})
  kelbo_ziel(ziel ${schicht})
  file(GLOB quellen CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${schicht}/*.cpp)
  add_library(${ziel} STATIC ${quellen})
  target_compile_options(${ziel} PRIVATE ${KELBO_WARNUNGEN})
  foreach(u ${KELBO_NUTZT_${schicht}})
    kelbo_ziel(unten_ziel ${u})
    target_link_libraries(${ziel} PUBLIC ${unten_ziel})
  endforeach()
endforeach()

target_include_directories(kelbo_grund PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generiert)
target_compile_definitions(kelbo_grund PUBLIC BOOST_ASIO_NO_DEPRECATED)
target_link_libraries(kelbo_grund PUBLIC nlohmann_json::nlohmann_json Boost::headers PkgConfig::ICU Threads::Threads)
target_link_libraries(kelbo_rahmen_kern PUBLIC PkgConfig::BROTLI)
