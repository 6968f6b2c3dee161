# The two commands of the README: `make run` and `make test`. Both install what is missing.
SHELL := /bin/bash
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
JOBS ?= $(shell nproc)
# The build's own makes are sub-makes of this one: without this each step names its directory.
MAKEFLAGS += --no-print-directory

DEBIAN_PAKETE := build-essential cmake pkg-config libgtk-3-dev libwebkit2gtk-4.1-dev \
  libsoup-3.0-dev libbrotli-dev nlohmann-json3-dev libboost1.81-dev libicu-dev libgtest-dev \
  libgmock-dev libbenchmark-dev xvfb xauth dbus dbus-x11 xdotool python3-selenium \
  webkit2gtk-driver brotli imagemagick zlib1g-dev nodejs x11-utils inotify-tools \
  python3-gi pulseaudio fuse3 python3-fusepy desktop-file-utils

.PHONY: all pakete konfigurieren bauen programm run test test-kern asan-bauen test-asan test-tsan test-fenster bench fuzz clean

all: bauen

# Only a short line unless the installation fails; then its whole output.
pakete:
	@fehlend=$$(for p in $(DEBIAN_PAKETE); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; done); \
	if [ -n "$$fehlend" ]; then \
	  echo "installing:" $$fehlend; \
	  if [ "$$(id -u)" = 0 ]; then SUDO=; else SUDO=sudo; fi; \
	  protokoll=$$(mktemp); \
	  if ! { $$SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq $$fehlend; } >$$protokoll 2>&1 </dev/null; then \
	    cat $$protokoll; rm -f $$protokoll; echo "installing the packages failed"; exit 1; \
	  fi; \
	  rm -f $$protokoll; echo "installed."; \
	fi

# ccache, where there is one, makes a second build of the same sources cheap.
CCACHE := $(shell command -v ccache 2>/dev/null)
CMAKE_STARTER := $(if $(CCACHE),-DCMAKE_CXX_COMPILER_LAUNCHER=$(CCACHE) -DCMAKE_C_COMPILER_LAUNCHER=$(CCACHE))

$(BUILD)/CMakeCache.txt: | pakete
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_STARTER)

konfigurieren: pakete $(BUILD)/CMakeCache.txt

bauen: konfigurieren
	cmake --build $(BUILD) -j$(JOBS)

# What the window needs: the program, its web-process extension and the assets they embed.
programm: konfigurieren
	cmake --build $(BUILD) -j$(JOBS) --target kelbo-desktop kelbo-direkt

run: programm
	./$(BUILD)/kelbo-desktop

# Every part writes its results to $(ERGEBNISSE); ctest shows only what failed, and the run ends
# with one line of all tests. Window tests each bring their own display and bus, so they run side
# by side.
ERGEBNISSE = $(BUILD)/ergebnisse
TESTLAUF = /usr/bin/python3 tools/testlauf.py

test-kern: bauen
	@mkdir -p $(ERGEBNISSE)
	@echo "unit tests"
	@$(TESTLAUF) lauf --im-speicher $(ERGEBNISSE)/kern.xml --test-dir $(BUILD) -L kern --output-on-failure -j$(JOBS)

asan-bauen: pakete
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DKELBO_SANITIZE=ON -DKELBO_NUR_KERN=ON $(CMAKE_STARTER)
	cmake --build $(ASAN_BUILD) -j$(JOBS)

test-asan: asan-bauen
	@mkdir -p $(ERGEBNISSE)
	@echo "unit tests under ASan/UBSan"
	@ASAN_OPTIONS=detect_leaks=1 $(TESTLAUF) lauf --im-speicher $(ERGEBNISSE)/asan.xml --test-dir $(ASAN_BUILD) -L kern --output-on-failure -j$(JOBS)

# gcc 12's ThreadSanitizer cannot start where the kernel places mappings with more random bits
# than it expects ("unexpected memory mapping"); setarch -R turns that off for this run only.
# Two tests are left to the other runs: they weigh what happens on disk, not memory that threads
# share, and under TSan they take minutes each. The crash test kills a helper program 20 times and
# reads what the disk kept; the swap race resolves 100,000 paths in a row while a second thread
# only swaps two names on disk.
TSAN_OHNE = ^Absturz\.|^Wege/Wettlauf\.TauschMitVerknuepfungNachAussen/
test-tsan: pakete
	@mkdir -p $(ERGEBNISSE)
	@rm -f $(ERGEBNISSE)/tsan.xml
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DKELBO_SANITIZE=thread -DKELBO_NUR_KERN=ON $(CMAKE_STARTER)
	cmake --build $(TSAN_BUILD) -j$(JOBS)
	@echo "unit tests under TSan"
	@setarch "$$(uname -m)" -R $(TESTLAUF) lauf --im-speicher $(ERGEBNISSE)/tsan.xml --test-dir $(TSAN_BUILD) -L kern -E '$(TSAN_OHNE)' --output-on-failure -j$(JOBS)

test-fenster: bauen
	@mkdir -p $(ERGEBNISSE)
	@echo "window tests"
	@$(TESTLAUF) lauf $(ERGEBNISSE)/fenster.xml --test-dir $(BUILD) -L fenster --output-on-failure -j$(JOBS)

# Each part runs even when another failed; the exit code says whether all passed. The sanitizer
# builds begin beside the unit tests, which mostly wait on disks and children: the ASan build
# first, then the TSan build beside the ASan tests (two builds at once would need twice the memory).
# The window tests come last, on a machine that nothing else loads. Output comes part by part.
test: bauen
	@rm -rf $(ERGEBNISSE)
	@mkdir -p $(ERGEBNISSE)
	@status=0; \
	( $(MAKE) --no-print-directory asan-bauen || exit 1; \
	  $(MAKE) --no-print-directory test-tsan >$(ERGEBNISSE)/tsan.log 2>&1 & tsan=$$!; \
	  $(MAKE) --no-print-directory test-asan; asan=$$?; \
	  wait $$tsan || exit 1; exit $$asan ) >$(ERGEBNISSE)/saniert.log 2>&1 & saniert=$$!; \
	$(MAKE) --no-print-directory test-kern || status=1; \
	wait $$saniert || status=1; \
	cat $(ERGEBNISSE)/saniert.log; \
	if [ -f $(ERGEBNISSE)/tsan.log ]; then cat $(ERGEBNISSE)/tsan.log; fi; \
	$(MAKE) --no-print-directory test-fenster || status=1; \
	$(TESTLAUF) summe $(ERGEBNISSE)/kern.xml $(ERGEBNISSE)/asan.xml $(ERGEBNISSE)/tsan.xml \
	  $(ERGEBNISSE)/fenster.xml || status=1; \
	exit $$status

# Each benchmark prints its own figures; the run ends with one table of them all.
bench: bauen
	@set -o pipefail; { \
	  xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- /usr/bin/python3 bench/bench.py $(BUILD) && \
	  xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- /usr/bin/python3 bench/direkt.py $(BUILD) && \
	  xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- /usr/bin/python3 bench/beenden.py $(BUILD) && \
	  xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- /usr/bin/python3 bench/start.py $(BUILD) && \
	  for b in $(BUILD)/bench_*; do if [ -x "$$b" ]; then "$$b" || exit 1; fi; done; \
	} 2>&1 | tee $(BUILD)/bench.log
	@/usr/bin/python3 bench/tabelle.py $(BUILD)/bench.log

# Bounded libFuzzer runs: the URL parser, seeded with the URL test cases of tests/daten, then
# the path gate with the header decoding, then the strict readers of the records and the bridge's
# reading of a call, seeded from tests/fuzz/saat (new finds go into the build's own corpus).
FUZZ_BUILD ?= build-fuzz
FUZZ_SEKUNDEN ?= 60
fuzz: pakete
	@$(MAKE) --no-print-directory pakete DEBIAN_PAKETE="clang libclang-rt-14-dev"
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ -DKELBO_NUR_KERN=ON -DKELBO_FUZZ=ON
	cmake --build $(FUZZ_BUILD) -j$(JOBS) --target fuzz_url
	python3 tests/fuzz/korpus.py tests/daten/whatwg-url/urltestdata.json $(FUZZ_BUILD)/korpus_url
	./$(FUZZ_BUILD)/fuzz_url -max_total_time=$(FUZZ_SEKUNDEN) $(FUZZ_BUILD)/korpus_url
	cmake --build $(FUZZ_BUILD) -j$(JOBS) --target fuzz_pfad
	mkdir -p $(FUZZ_BUILD)/korpus_pfad
	./$(FUZZ_BUILD)/fuzz_pfad -max_total_time=$(FUZZ_SEKUNDEN) $(FUZZ_BUILD)/korpus_pfad
	cmake --build $(FUZZ_BUILD) -j$(JOBS) --target fuzz_json fuzz_bruecke
	mkdir -p $(FUZZ_BUILD)/korpus_json $(FUZZ_BUILD)/korpus_bruecke
	./$(FUZZ_BUILD)/fuzz_json -max_total_time=$(FUZZ_SEKUNDEN) -max_len=16384 -dict=tests/fuzz/json.dict $(FUZZ_BUILD)/korpus_json tests/fuzz/saat/json
	./$(FUZZ_BUILD)/fuzz_bruecke -max_total_time=$(FUZZ_SEKUNDEN) -max_len=16384 -dict=tests/fuzz/json.dict $(FUZZ_BUILD)/korpus_bruecke tests/fuzz/saat/bruecke

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD)
