# The two commands a newcomer needs: `make run` and `make test`.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all run test build build-asan deps fuzz clean test-arm install deb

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

# Cross-builds for arm64 and armhf (build-arm64/, build-armhf/) and runs the tests under qemu's
# user-mode emulator; installs the cross compilers, qemu and the ARM packages it needs as root.
test-arm:
	JOBS=$(JOBS) bash scripts/test-arm.sh

# Installs the programs, manual pages, README and systemd unit under PREFIX (DESTDIR works too).
PREFIX ?= /usr/local
install: build
	cmake --install build --prefix $(PREFIX) --strip

# A Debian package of the installed files for this machine's architecture, in build/.
deb: build
	cd build && cpack -G DEB

clean:
	rm -rf build build-asan build-fuzz build-arm64 build-armhf
