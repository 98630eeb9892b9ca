#!/usr/bin/env bash
# Runs `make test` on a fresh, minimal Debian 12 system, as a newcomer's machine would be: a
# chroot made with `debootstrap --variant=minbase`, with only make, git and ca-certificates
# installed, its own /proc, /sys, /dev and /dev/pts, the project cloned from this repository's
# HEAD into /root (mode 700). With --user, then also as an ordinary user in a home folder of
# mode 700, in a path with a blank. Needs root; the chroot's mounts are taken down on every way
# out. The chroot folder is kept for a later run (it then skips what is done already).
#
#   scripts/try-on-fresh-debian.sh [--user] FOLDER      (JOBS=N for the build, default 2)
set -euo pipefail

as_user=false
if [ "${1:-}" = "--user" ]; then as_user=true; shift; fi
if [ $# -ne 1 ]; then
  echo "usage: $0 [--user] FOLDER" >&2
  exit 2
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "$0: needs root (debootstrap, chroot and mounts)" >&2
  exit 2
fi
root=$(realpath -m "$1")
repo=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
jobs=${JOBS:-2}

if ! command -v debootstrap >/dev/null; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap >/dev/null
fi
if [ ! -e "$root/etc/debian_version" ]; then
  mkdir -p "$root"
  debootstrap --variant=minbase bookworm "$root"
fi

# The chroot's root a mount point of its own, so that root inside may make a mount namespace.
mount --bind "$root" "$root"
# (once more a moment later when a stopped run's last processes still hold /dev)
trap 'umount -R "$root" 2>/dev/null || { sleep 2; umount -R "$root"; }' EXIT
mount -t proc proc "$root/proc"
mount -t sysfs sysfs "$root/sys"
mount -t devtmpfs devtmpfs "$root/dev"
mount -t devpts -o newinstance,ptmxmode=0666,mode=620,gid=5 devpts "$root/dev/pts"
mkdir -p "$root/dev/shm"
mount -t tmpfs shm "$root/dev/shm"
cp /etc/resolv.conf "$root/etc/resolv.conf"

inside() { chroot "$root" env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"; }
inside sh -c 'command -v make >/dev/null && command -v git >/dev/null ||
  { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq make git ca-certificates >/dev/null; }'

# This repository's HEAD, as a clone made by the newcomer.
rm -rf "$root/srv/zeltar.git"
git clone -q --bare "$repo" "$root/srv/zeltar.git"
git -C "$root/srv/zeltar.git" update-ref refs/heads/under-test "$(git -C "$repo" rev-parse HEAD)"
inside sh -c 'rm -rf /root/zeltar && git clone -q -b under-test /srv/zeltar.git /root/zeltar'

echo "== make test as root in $root/root/zeltar"
inside sh -c "cd /root/zeltar && make test JOBS=$jobs </dev/null"

if $as_user; then
  echo "== make test as an ordinary user in '/home/op/my work/zeltar'"
  inside sh -c 'id op >/dev/null 2>&1 || useradd -m -s /bin/sh op; chmod 700 /home/op'
  inside runuser -u op -- env -i HOME=/home/op PATH=/usr/bin:/bin sh -c "
    git config --global safe.directory /srv/zeltar.git &&
    rm -rf \"\$HOME/my work\" && mkdir -p \"\$HOME/my work\" && cd \"\$HOME/my work\" &&
    git clone -q -b under-test /srv/zeltar.git zeltar && cd zeltar &&
    make test JOBS=$jobs </dev/null"
fi
