# Entry points: `make run` and `make test` (see README.md).
SHELL := /bin/bash
JOBS ?= $(shell nproc)
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo Ninja || echo "Unix Makefiles")
RELEASE_DIR ?= build/release
TEST_DIR ?= build/asan
BENCH_DIR ?= build/bench
FUZZ_DIR ?= build/fuzz
PYTHON := /usr/bin/python3
# Warnings as errors in the test build (WERROR=OFF to look past one locally).
WERROR ?= ON

.PHONY: deps build run test unit e2e bench fuzz tsan clean

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B $(RELEASE_DIR) -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDIDIZ_TESTS=OFF
	cmake --build $(RELEASE_DIR) -j $(JOBS) --target didiz

run: build
	$(RELEASE_DIR)/didiz serve

test: deps
	cmake -S . -B $(TEST_DIR) -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=Debug -DDIDIZ_SANITIZE=ON \
	  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DDIDIZ_WERROR=$(WERROR)
	cmake --build $(TEST_DIR) -j $(JOBS)
	cd $(TEST_DIR) && ASAN_OPTIONS=detect_leaks=1 ctest -j $(JOBS) --output-on-failure --timeout 900
	DIDIZ_BIN=$(abspath $(TEST_DIR))/didiz ASAN_OPTIONS=detect_leaks=0 \
	  $(PYTHON) -m pytest -q -p no:cacheprovider tests/e2e

bench: deps
	cmake -S . -B $(BENCH_DIR) -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDIDIZ_TESTS=OFF -DDIDIZ_BENCH=ON
	cmake --build $(BENCH_DIR) -j $(JOBS)
	bench/run-all $(BENCH_DIR)

# clang 19: older clang with libstdc++ 12 has no std::expected.
fuzz: deps
	@scripts/install-deps fuzz
	CC=clang-19 CXX=clang++-19 cmake -S . -B $(FUZZ_DIR) -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=Debug \
	  -DDIDIZ_FUZZ=ON -DDIDIZ_TESTS=OFF
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzzers
	tests/fuzz/run-all $(FUZZ_DIR) $${FUZZ_SECONDS:-600}

tsan: deps
	cmake -S . -B build/tsan -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=Debug -DDIDIZ_TSAN=ON
	cmake --build build/tsan -j $(JOBS)
	# Concurrency tests are the GoogleTest suites whose name ends in "Concurrency".
	cd build/tsan && ctest -j $(JOBS) --output-on-failure --no-tests=error -R 'Concurrency\.'

clean:
	rm -rf build
