#!/usr/bin/env bash
# Installs what `make test-arm` needs when it is missing: Debian's cross compilers for arm64
# and armhf, qemu's user-mode emulators, and GoogleTest and libpng of both ARM architectures
# (multi-arch packages), with the C++ runtime of each so that the emulator finds every library
# at its own multi-arch place (no QEMU_LD_PREFIX: qemu 7.2 hangs in fork() with one). Adding a package architecture changes the system's package set, so it
# is done only by root, and said; anyone else is told the commands.
set -euo pipefail

arches=(arm64 armhf)
need=()
have() { command -v "$1" >/dev/null 2>&1; }
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

have aarch64-linux-gnu-g++ || need+=(g++-aarch64-linux-gnu)
have arm-linux-gnueabihf-g++ || need+=(g++-arm-linux-gnueabihf)
have qemu-aarch64 || have qemu-aarch64-static || need+=(qemu-user)
# The static emulators bring the binfmt descriptions that let an ARM test start ARM children.
have qemu-aarch64-static || need+=(qemu-user-static)
for arch in "${arches[@]}"; do
  for pkg in libgtest-dev libgmock-dev libpng-dev libstdc++6; do
    have_pkg "$pkg:$arch" || need+=("$pkg:$arch")
  done
done

missing_arches=()
for arch in "${arches[@]}"; do
  dpkg --print-foreign-architectures | grep -qx "$arch" || missing_arches+=("$arch")
done

# A test that starts a program of the build (zeltar, the librarian, zeltar in tmux) needs the
# kernel to hand ARM programs to qemu: a binfmt handler. Registering one changes the running
# system, so it too is done only by root, and said; without it those tests are left out.
register_binfmt() {
  [ "$(id -u)" -eq 0 ] || return 0
  local misc=/proc/sys/fs/binfmt_misc
  [ -e "$misc/register" ] || mount -t binfmt_misc binfmt_misc "$misc" 2>/dev/null || return 0
  for name in qemu-aarch64 qemu-arm; do
    [ -e "$misc/$name" ] && continue
    local conf=/usr/lib/binfmt.d/$name.conf
    [ -r "$conf" ] || continue
    echo "Registering the binfmt handler $name (from $conf) so that ARM tests may start ARM programs"
    cat "$conf" > "$misc/register" || true
  done
}

if [ ${#need[@]} -eq 0 ] && [ ${#missing_arches[@]} -eq 0 ]; then register_binfmt; exit 0; fi

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages for the ARM builds. Install them with:" >&2
  for arch in "${missing_arches[@]}"; do echo "  sudo dpkg --add-architecture $arch" >&2; done
  [ ${#missing_arches[@]} -eq 0 ] || echo "  sudo apt-get update" >&2
  echo "  sudo apt-get install ${need[*]}" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
for arch in "${missing_arches[@]}"; do
  echo "Adding the package architecture $arch (dpkg --add-architecture $arch) for its GoogleTest and libpng"
  dpkg --add-architecture "$arch"
done
echo "Installing: ${need[*]}"
apt-get update -qq
apt-get install -y -qq "${need[@]}" >/dev/null
register_binfmt
