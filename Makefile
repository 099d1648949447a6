# Quillmarch: `make run` sets up, builds and starts the program; `make test` sets up, builds and runs every suite.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
WERROR := $(if $(CI),ON,OFF)
TEST_DIR := build/test
RELEASE_DIR := build/release

.PHONY: run test bench deps build-test build-release web-build unit-test web-test e2e-test bench-program fuzz clean
FUZZ_DIR := build/fuzz
FUZZ_SECONDS ?= 600

deps:
	@scripts/install-deps

build-release: deps
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQM_WERROR=$(WERROR) -DQM_BUILD_TESTS=OFF -DQM_BUILD_BENCH=ON >/dev/null
	cmake --build $(RELEASE_DIR) -j $(JOBS)

build-test: deps
	cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQM_SANITIZE=ON -DQM_WERROR=$(WERROR) >/dev/null
	cmake --build $(TEST_DIR) -j $(JOBS)

web-build: deps
	@if [ -f web/package.json ]; then npm --prefix web run build; fi

unit-test: build-test
	cd $(TEST_DIR) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

web-test: deps
	@if [ -f web/package.json ]; then npm --prefix web test; fi

# The real program on its own Xvfb with openbox, driven through its page (tests/e2e).
# Then the sanitized program from start to Quit (through the page, and through the signals that
# ask it to end): a whole run leaves nothing for LeakSanitizer.
e2e-test: build-release build-test
	node tests/e2e/run.mjs --program $(RELEASE_DIR)/quillmarch
	ASAN_OPTIONS=detect_leaks=1 node tests/e2e/run.mjs --program $(TEST_DIR)/quillmarch --only "Quit ends" --only "as Quit does" --artefacts build/e2e-artefacts-sanitized

test: unit-test web-test e2e-test

bench: build-release
	@for b in $(RELEASE_DIR)/bench/*; do [ -x "$$b" ] && [ -f "$$b" ] && "$$b" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true; done; true
	@if [ -f web/package.json ]; then npm --prefix web run bench; fi
	@$(MAKE) --no-print-directory bench-program

# Start-up, toggle, capture latency, idle CPU and memory of the real program on Xvfb; then its
# memory through a storm of 5,000 and of 500 concurrent "list_history" calls from its page.
bench-program: build-release
	node bench/program/measure.mjs --program $(RELEASE_DIR)/quillmarch
	node bench/program/storm.mjs --program $(RELEASE_DIR)/quillmarch

# The program is a desktop application: without a reachable X display there is nothing to start,
# so say that once instead of building first and then letting GTK warn.
run: deps
	@if [ -z "$$DISPLAY" ] || ! xdpyinfo >/dev/null 2>&1; then \
	  echo "Quillmarch needs an X11 desktop session: run make run from one (or try it headless with xvfb-run make run)." >&2; \
	  exit 1; fi
	@$(MAKE) --no-print-directory build-release
	exec $(RELEASE_DIR)/quillmarch

# Every fuzz target (fuzz/) under libFuzzer, FUZZ_SECONDS seconds each, in turn (fuzz/run-fuzz);
# the tree built by clang 16 against libc++ with AddressSanitizer and UBSan (fuzz/libfuzzer.cmake).
# A fuzz build folder made by another compiler is made anew.
fuzz: deps
	@if [ -f $(FUZZ_DIR)/CMakeCache.txt ] && ! grep -q '^CMAKE_CXX_COMPILER:.*clang++-16$$' $(FUZZ_DIR)/CMakeCache.txt; then rm -rf $(FUZZ_DIR); fi
	CC=clang-16 CXX=clang++-16 cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_BUILD_FUZZ=ON -DQM_BUILD_TESTS=OFF >/dev/null
	cmake --build $(FUZZ_DIR) --target fuzz_targets -j $(JOBS)
	fuzz/run-fuzz $(FUZZ_DIR) $(FUZZ_SECONDS)

clean:
	rm -rf build
