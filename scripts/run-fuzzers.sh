#!/usr/bin/env bash
# Builds every libFuzzer target with clang (ASan+UBSan) and runs each for a short while.
# FUZZ_SECONDS sets how long each runs (default 20). The targets' scratch folders go into a
# temporary folder of this run, removed at its end however it ends; a target that ends well
# must have removed its own, or the run fails naming what it left.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-20}
jobs=$(nproc 2>/dev/null || echo 2)
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DZELTAR_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j "$jobs"
shopt -s nullglob
targets=(build-fuzz/bin/fuzz_*)
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets built"
  exit 0
fi
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zeltar-fuzz-run.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
for target in "${targets[@]}"; do
  name=$(basename "$target")
  corpus=build-fuzz/corpus/$name
  mkdir -p "$corpus"
  seeds=()
  [ -d "fuzz/seeds/$name" ] && seeds=("fuzz/seeds/$name")
  echo "== $name for ${seconds}s"
  TMPDIR="$scratch" "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    "$corpus" "${seeds[@]}" 2>&1 | tail -n 12
  left=$(find "$scratch" -mindepth 1 -maxdepth 1)
  if [ -n "$left" ]; then
    echo "$name left behind in \$TMPDIR: $left"
    failed=1
    rm -rf "${scratch:?}"/*
  fi
done
exit "${failed:-0}"
