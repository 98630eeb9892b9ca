#!/usr/bin/env bash
# Cross-builds the suite for arm64 and armhf (build-arm64/, build-armhf/) with Debian's cross
# compilers and runs its tests under qemu's user-mode emulator. ARCHES picks the architectures
# (default "arm64 armhf"), JOBS the parallel jobs. No sanitizer build here: `make test` has one
# on the host, and under emulation it would cost more than the rest of CI together.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
arches=${ARCHES:-arm64 armhf}

bash scripts/ensure-arm-deps.sh

# Left out under emulation, each for a reason of the emulator, not of the code:
# - tests whose subject is the wall clock (a tick within its real time, a headless run on a
#   real line at real time): an emulated CPU runs several times slower and unevenly.
wall_clock='^RealTime\.|^Runner\.AHeadlessRunOnARealLineRunsAtRealTime$'
# - tests that read a serial device's exclusive mode back with TIOCGEXCL, which qemu's user mode
#   (7.2) does not pass to the kernel (ENOSYS); the TIOCEXCL the line itself uses is passed.
unread_ioctl='^TtyLine\.(TheDeviceIsHeldExclusivelyWithALockFileNamingThisProcess|TheLockFollowsTheDeviceNodeTheLinkNamesWhenItComesBack|ALockFolderThatCannotBeWrittenDoesNotStopTheLine)$'
# - tests that start a program of the build (zeltar and the librarian as processes, zeltar in
#   tmux) need a binfmt handler for ARM; without one (not root) the kernel cannot start them.
child_processes='^(ZeltarProcess|LibrarianCommand|NativeLibrarian|StationUnderTmux|EndToEnd|TtytermThroughTheRunner)\.'

failed=()
for arch in $arches; do
  case $arch in
    arm64) triplet=aarch64-linux-gnu handler=qemu-aarch64 ;;
    armhf) triplet=arm-linux-gnueabihf handler=qemu-arm ;;
    *) echo "test-arm: unknown architecture $arch (arm64 or armhf)" >&2; exit 2 ;;
  esac
  build=build-$arch
  echo "== $arch: building in $build/"
  cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="cmake/toolchains/$triplet.cmake" >/dev/null
  cmake --build "$build" -j "$jobs"
  exclude="$wall_clock|$unread_ioctl"
  if [ ! -e "/proc/sys/fs/binfmt_misc/$handler" ]; then
    echo "test-arm: no binfmt handler for $arch: the tests that start programs of the build are left out"
    exclude="$exclude|$child_processes"
  fi
  echo "== $arch: tests under $handler (left out: $exclude)"
  start=$SECONDS
  if ! ctest --test-dir "$build" --output-on-failure -j "$jobs" -E "$exclude"; then failed+=("$arch"); fi
  echo "== $arch: tests took $((SECONDS - start)) s"
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "test-arm: tests failed on ${failed[*]}" >&2
  exit 1
fi
