# The two commands a newcomer needs: `make run` and `make test`.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all run test build build-asan deps fuzz clean

all: build

deps:
	@bash scripts/ensure-deps.sh

build: deps
	cmake -S . -B build $(CMAKE_FLAGS)
	cmake --build build -j $(JOBS)

build-asan: deps
	cmake -S . -B build-asan -DZELTAR_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build build-asan -j $(JOBS)

# Builds and starts the default station (console driver, resident receiver, telstation)
# on the simulated teleprinter line.
run: build
	./build/bin/zeltar

# Every test, in a normal build and in an ASan+UBSan build.
test: build build-asan
	ctest --test-dir build --output-on-failure -j $(JOBS)
	ctest --test-dir build-asan --output-on-failure -j $(JOBS)

# Runs each libFuzzer target for a short while (clang, ASan+UBSan).
fuzz: deps
	bash scripts/run-fuzzers.sh

clean:
	rm -rf build build-asan build-fuzz
