# The two commands of the README: `make run` and `make test`; `make test-asan` for CI.
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
# The sanitizer build: Debug (assertions on) with AddressSanitizer and UBSan, cached by ccache.
ASAN_FLAGS ?= -DCMAKE_BUILD_TYPE=Debug -DVISTARO_SANITIZE=ON \
  -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
# Any report ends the test with a failure. Leaks are not checked: GTK, fontconfig and GLib keep
# process-wide caches that LeakSanitizer would report.
SANITIZER_ENV = ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:strict_string_checks=1 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

.PHONY: run test test-asan build deps bench format clean

deps:
	@bash scripts/install-deps

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/src/vistaro

test: build
	bash scripts/test-session ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

$(ASAN_BUILD)/CMakeCache.txt:
	cmake -S . -B $(ASAN_BUILD) $(ASAN_FLAGS)

# Unit and integration tests under the sanitizers (the gui tests run in `make test`).
test-asan: deps $(ASAN_BUILD)/CMakeCache.txt
	CCACHE_BASEDIR=$(CURDIR) cmake --build $(ASAN_BUILD) -j $(JOBS)
	$(SANITIZER_ENV) bash scripts/test-session ctest --test-dir $(ASAN_BUILD) -L 'unit|integration' \
	  --output-on-failure -j $(JOBS)

bench: build
	bash scripts/test-session bash bench/run $(BUILD)

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
