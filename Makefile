# The two commands of the README: `make run` and `make test`; `make test-asan` for CI.
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)
# Both builds go through ccache (installed by `make deps`). With the base folder and without the
# working folder in its keys, a clone in another folder (as CI makes) reuses earlier entries.
CCACHE_FLAGS = -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= true
# Needed for ccache to take compilations that use a precompiled header (pch/).
export CCACHE_SLOPPINESS ?= pch_defines,time_macros,include_file_mtime,include_file_ctime
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CCACHE_FLAGS)
# The sanitizer build: Debug (assertions on) with AddressSanitizer and UBSan, and only what its
# tests need (no program, gui tests, tools or benchmarks).
ASAN_FLAGS ?= -DCMAKE_BUILD_TYPE=Debug -DVISTARO_SANITIZE=ON -DVISTARO_HEADLESS_TESTS_ONLY=ON \
  $(CCACHE_FLAGS)
# Any report ends the test with a failure. Leaks are not checked: GTK, fontconfig and GLib keep
# process-wide caches that LeakSanitizer would report.
SANITIZER_ENV = ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:strict_string_checks=1 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

.PHONY: run test test-asan build build-asan run-tests run-tests-asan deps bench format clean

deps:
	@bash scripts/install-deps

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/src/vistaro

RUN_TESTS = bash scripts/test-session ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
RUN_TESTS_ASAN = $(SANITIZER_ENV) bash scripts/test-session ctest --test-dir $(ASAN_BUILD) \
  -L 'unit|integration' --output-on-failure -j $(JOBS)

test: build
	$(RUN_TESTS)

# The tests of an already built tree alone (CI times building and testing apart).
run-tests:
	$(RUN_TESTS)

$(ASAN_BUILD)/CMakeCache.txt:
	cmake -S . -B $(ASAN_BUILD) $(ASAN_FLAGS)

# Unit and integration tests under the sanitizers (the gui tests run in `make test`).
test-asan: build-asan
	$(RUN_TESTS_ASAN)

build-asan: deps $(ASAN_BUILD)/CMakeCache.txt
	cmake --build $(ASAN_BUILD) -j $(JOBS)

run-tests-asan:
	$(RUN_TESTS_ASAN)

bench: build
	VISTARO_TEST_SCREEN=3840x1080x24 bash scripts/test-session bash bench/run $(BUILD)

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
