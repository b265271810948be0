#!/usr/bin/env bash
# Whole-process benchmark of `twsupport generate`: wall time and peak memory for a corpus
# of added files, against the same corpus at a quarter of the size, so that the ratio
# shows whether memory grows with the files (it should not).
#
#   bench/generate_whole_process.sh [MB]      (default 200)
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cli="$top/build/default/tools/twsupport/twsupport"
[ -x "$cli" ] || "$top/scripts/bootstrap"
mb=${1:-200}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

make_corpus() {  # folder megabytes
  mkdir -p "$1"
  local half=$(( $2 / 2 ))
  head -c $(( half * 1024 * 1024 )) /dev/urandom > "$1/random.bin"
  yes "2026-12-22 10:00:00 INFO worker 7 finished job 1234 in 17 ms" |
    head -c $(( half * 1024 * 1024 )) > "$1/app.log" || true
}

run() {  # label folder
  local home="$work/home-$1"
  mkdir -p "$home"
  /usr/bin/time -f "$1: %e s wall, %M KiB peak RSS" \
    env HOME="$home" TMPDIR="$work" TWSUPPORT_COMMON_APPDATA="$work/common" \
    "$cli" generate --yes --name Bench --email bench@example.org --no-debug-files \
    --no-app-data --add "$2/*" --output "$work/$1.zip" >/dev/null
}

make_corpus "$work/small" $(( mb / 4 ))
make_corpus "$work/large" "$mb"
run "corpus-$(( mb / 4 ))MB" "$work/small"
run "corpus-${mb}MB" "$work/large"
