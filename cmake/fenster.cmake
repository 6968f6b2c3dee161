# The display layer: our framework over GTK 3 and WebKitGTK 4.1, and the two executables.
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 javascriptcoregtk-4.1)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0 gio-unix-2.0)
pkg_check_modules(SOUP REQUIRED IMPORTED_TARGET libsoup-3.0)

# The display layers twice: the release build has no automation code at all.
file(GLOB KELBO_GTK_QUELLEN CONFIGURE_DEPENDS src/rahmen/gtk/*.cpp)
file(GLOB KELBO_START_QUELLEN CONFIGURE_DEPENDS src/start/*.cpp)
list(REMOVE_ITEM KELBO_START_QUELLEN ${CMAKE_SOURCE_DIR}/src/start/main.cpp)
foreach(art desktop automation)
  if(art STREQUAL "automation")
    set(mit_automation 1)
    set(programm kelbo-desktop-automation)
  else()
    set(mit_automation 0)
    set(programm kelbo-desktop)
  endif()
  add_library(kelbo_rahmen_gtk_${art} STATIC ${KELBO_GTK_QUELLEN})
  target_compile_definitions(kelbo_rahmen_gtk_${art} PUBLIC KELBO_AUTOMATION=${mit_automation})
  target_compile_options(kelbo_rahmen_gtk_${art} PRIVATE ${KELBO_WARNUNGEN})
  target_link_libraries(kelbo_rahmen_gtk_${art} PUBLIC kelbo_rahmen_kern
    PkgConfig::GTK3 PkgConfig::WEBKIT PkgConfig::GIO PkgConfig::SOUP)
  add_library(kelbo_start_${art} STATIC ${KELBO_START_QUELLEN})
  target_compile_options(kelbo_start_${art} PRIVATE ${KELBO_WARNUNGEN})
  target_link_libraries(kelbo_start_${art} PUBLIC kelbo_app kelbo_rahmen_gtk_${art} kelbo_assets)
  add_executable(${programm} src/start/main.cpp)
  target_compile_options(${programm} PRIVATE ${KELBO_WARNUNGEN})
  target_link_libraries(${programm} PRIVATE kelbo_start_${art})
endforeach()

include(GNUInstallDirs)
# Installed stripped, whichever way the install runs: the debug information stays in the build tree.
install(CODE "set(CMAKE_INSTALL_DO_STRIP ON)")
install(TARGETS kelbo-desktop RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES paket/app.kelbo.studium.desktop.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES www/icons/32x32.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/32x32/apps
  RENAME app.kelbo.studium.desktop.png)
foreach(groesse 48 64 128 256)
  install(FILES paket/icons/${groesse}x${groesse}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${groesse}x${groesse}/apps RENAME app.kelbo.studium.desktop.png)
endforeach()
install(FILES paket/icons/scalable.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
  RENAME app.kelbo.studium.desktop.svg)

# Window tests: each tests/e2e/test_*.py is one test, run in a session of its own (display, bus,
# temporary folder), so that they can run side by side.
file(GLOB KELBO_FENSTER_TESTS CONFIGURE_DEPENDS tests/e2e/test_*.py)
foreach(datei ${KELBO_FENSTER_TESTS})
  get_filename_component(name ${datei} NAME_WE)
  add_test(NAME fenster_${name}
    COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/e2e/sitzung.py /usr/bin/python3 ${datei}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/e2e)
  set_tests_properties(fenster_${name} PROPERTIES LABELS fenster TIMEOUT 300
    ENVIRONMENT "KELBO_BAU=${CMAKE_BINARY_DIR}")
endforeach()

# The start benchmark's baseline: a bare web view on the same asset table (bench/start.py).
add_executable(kelbo-nackt bench/fenster/nackt.cpp)
target_compile_options(kelbo-nackt PRIVATE ${KELBO_WARNUNGEN})
target_link_libraries(kelbo-nackt PRIVATE kelbo_assets PkgConfig::GTK3 PkgConfig::WEBKIT PkgConfig::SOUP)

# The web-process extension that moves file contents as descriptors. The program looks for it
# from its own place: webext/ beside it in the build tree, the installed folder reached from the
# installed program's folder (never a path of this build).
pkg_check_modules(WEBEXT REQUIRED IMPORTED_TARGET webkit2gtk-web-extension-4.1)
file(RELATIVE_PATH KELBO_WEBEXT_RELATIV "/p/${CMAKE_INSTALL_BINDIR}" "/p/${CMAKE_INSTALL_LIBDIR}/kelbo-desktop/webext")
add_library(kelbo-direkt MODULE src/rahmen/gtk/webprozess/erweiterung.cpp src/rahmen/gtk/kanal.cpp
                               src/grund/schreiben.cpp)
target_compile_options(kelbo-direkt PRIVATE ${KELBO_WARNUNGEN})
target_include_directories(kelbo-direkt PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(kelbo-direkt PRIVATE PkgConfig::WEBEXT PkgConfig::GIO)
set_target_properties(kelbo-direkt PROPERTIES PREFIX "lib" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/webext)
install(TARGETS kelbo-direkt LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/kelbo-desktop/webext)
set_source_files_properties(src/rahmen/gtk/direkt.cpp PROPERTIES COMPILE_DEFINITIONS
  "KELBO_WEBEXT_RELATIV=\"${KELBO_WEBEXT_RELATIV}\"")
foreach(art desktop automation)
  add_dependencies(kelbo_rahmen_gtk_${art} kelbo-direkt)
endforeach()

# A taken-over web process, for the window tests only: a second module loaded beside the real
# one that attacks the program's end of the channel. Never installed.
add_library(kelbo-feind MODULE tests/e2e/feind/feind.cpp)
target_compile_options(kelbo-feind PRIVATE ${KELBO_WARNUNGEN})
target_include_directories(kelbo-feind PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(kelbo-feind PRIVATE PkgConfig::WEBEXT PkgConfig::GIO)
set_target_properties(kelbo-feind PROPERTIES PREFIX "lib" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/feind)
add_dependencies(kelbo-desktop-automation kelbo-feind)

# The desktop entry passes its validator; the icons are the drawing tool's and lie in every size.
add_test(NAME paket_eintrag COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/installation/paket.py ${CMAKE_BINARY_DIR})
set_tests_properties(paket_eintrag PROPERTIES LABELS kern TIMEOUT 300)

# What the install lays down is stripped.
add_test(NAME installiert_gestrippt COMMAND /bin/sh ${CMAKE_SOURCE_DIR}/tests/installation/gestrippt.sh ${CMAKE_BINARY_DIR})
set_tests_properties(installiert_gestrippt PROPERTIES LABELS kern TIMEOUT 120)

# The extension's channel, without a display: both ends in one process.
add_executable(test_kanal tests/rahmen/gtk/kanal_test.cpp src/rahmen/gtk/kanal.cpp src/grund/schreiben.cpp)
target_include_directories(test_kanal PRIVATE src tests)
target_compile_options(test_kanal PRIVATE ${KELBO_WARNUNGEN})
target_link_libraries(test_kanal PRIVATE PkgConfig::GIO GTest::gtest GTest::gtest_main)
gtest_discover_tests(test_kanal DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120 LABELS kern)

# The window icon's decoding, without a display.
pkg_check_modules(PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)
add_executable(test_symbol tests/rahmen/gtk/symbol_test.cpp src/rahmen/gtk/symbol.cpp)
target_include_directories(test_symbol PRIVATE tests)
target_compile_options(test_symbol PRIVATE ${KELBO_WARNUNGEN})
target_link_libraries(test_symbol PRIVATE kelbo_assets PkgConfig::PIXBUF GTest::gtest GTest::gtest_main)
gtest_discover_tests(test_symbol DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120 LABELS kern)
