# The embedded asset table: every file of www/ Brotli-compressed at build time and pulled into
# the program with .incbin (target kelbo_assets, which provides eingebettete_assets()).

set(KELBO_ASSET_QUALITAET 11 CACHE STRING "Brotli quality of the embedded assets (0-11)")

# The two hosts end up in the content-security policy and in the page; refuse anything that is
# not a bare host or origin, so that no setting can add sources or directives.
if(NOT KELBO_BACKEND_HOST MATCHES "^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?$")
  message(FATAL_ERROR "KELBO_BACKEND_HOST must be a bare host name, got '${KELBO_BACKEND_HOST}'")
endif()
if(NOT KELBO_WEB_ORIGIN MATCHES "^https://[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?$")
  message(FATAL_ERROR "KELBO_WEB_ORIGIN must be https:// followed by a host, got '${KELBO_WEB_ORIGIN}'")
endif()

add_executable(kelbo_asset_tabelle tools/asset_tabelle.cpp)
target_compile_options(kelbo_asset_tabelle PRIVATE ${KELBO_WARNUNGEN})
target_link_libraries(kelbo_asset_tabelle PRIVATE PkgConfig::BROTLI Threads::Threads)

set(KELBO_WWW ${CMAKE_SOURCE_DIR}/www)
set(KELBO_ASSET_AUS ${CMAKE_BINARY_DIR}/assets)

# The list of files is rewritten only when it changes, so adding or removing a file re-runs the
# generator even when no remaining file is newer than its output.
file(GLOB_RECURSE KELBO_WWW_DATEIEN LIST_DIRECTORIES false CONFIGURE_DEPENDS ${KELBO_WWW}/*)
list(SORT KELBO_WWW_DATEIEN)
set(KELBO_WWW_RELATIV "")
foreach(datei ${KELBO_WWW_DATEIEN})
  file(RELATIVE_PATH rel ${KELBO_WWW} ${datei})
  string(APPEND KELBO_WWW_RELATIV "${rel}\n")
endforeach()
file(CONFIGURE OUTPUT ${KELBO_ASSET_AUS}/dateien.txt CONTENT "${KELBO_WWW_RELATIV}" @ONLY)

# Makefiles do not notice a changed command line: a changed setting must change a dependency.
file(CONFIGURE OUTPUT ${KELBO_ASSET_AUS}/einstellungen.txt
  CONTENT "qualitaet=${KELBO_ASSET_QUALITAET}\nweb_origin=${KELBO_WEB_ORIGIN}\nversion=${PROJECT_VERSION}\n" @ONLY)

set(KELBO_ASSET_AUSGABEN ${KELBO_ASSET_AUS}/assets.bin ${KELBO_ASSET_AUS}/assets.S
  ${KELBO_ASSET_AUS}/assets_tabelle.cpp)
add_custom_command(
  OUTPUT ${KELBO_ASSET_AUSGABEN}
  COMMAND kelbo_asset_tabelle --wurzel ${KELBO_WWW} --liste ${KELBO_ASSET_AUS}/dateien.txt
    --aus ${KELBO_ASSET_AUS} --qualitaet ${KELBO_ASSET_QUALITAET}
    --ersetzen js/desktop.js https://kelbo.app ${KELBO_WEB_ORIGIN}
    --ersetzen js/desktop.js @KELBO_VERSION@ ${PROJECT_VERSION}
  DEPENDS kelbo_asset_tabelle ${KELBO_ASSET_AUS}/dateien.txt ${KELBO_ASSET_AUS}/einstellungen.txt
    ${KELBO_WWW_DATEIEN}
  COMMENT "Compressing www/ into the asset table"
  VERBATIM)

set_source_files_properties(${KELBO_ASSET_AUS}/assets.S PROPERTIES
  GENERATED TRUE OBJECT_DEPENDS ${KELBO_ASSET_AUS}/assets.bin)
add_library(kelbo_assets STATIC ${KELBO_ASSET_AUS}/assets.S ${KELBO_ASSET_AUS}/assets_tabelle.cpp)
target_link_libraries(kelbo_assets PUBLIC kelbo_rahmen_kern)
