#!/usr/bin/env bash
# The whole client under a flood of 100 000 lines, windows shown offscreen:
# builds bench_flood_display (Release) and runs it for one channel and for
# 50 channels with private messages (in separate windows, then as pages
# of one main window: tabs), on every core and on two cores, a few
# times each; prints each run's figures and the medians. Then a million
# lines into one window (RSS after the first 10 000 and at the end), and a
# full window of scrollback paged through with Page Down (frame times).
#
#   bench/flood.sh [runs] [lines]      (defaults: 3 runs, 100000 lines)
#
# BUILD_DIR picks the build directory (default build-flood in the repo).
# The client's own stdout (one "reader:" line per received line) goes to
# $BUILD_DIR/flood-stdout.log, so that a terminal's speed is not measured.
# cpu_us_per_line is the CPU of every client thread (the loopback server's
# left out) from the flood's start until every line is shown, per line.
# Last, bench_idle: the idle client's wake-ups per thread.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build-flood}"
runs="${1:-3}"
lines="${2:-100000}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target bench_flood_display >/dev/null
bin="$build/bench/bench_flood_display"
log="$build/flood-stdout.log"
: >"$log"

export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"

placements=("all")
if command -v taskset >/dev/null && [ "$(nproc)" -ge 2 ]; then placements+=("0,1"); fi

failed=0
summary=()
for mode in one spread tabs million; do
  for cpus in "${placements[@]}"; do
    label="$mode, cores: $cpus"
    echo "== $label"
    pong=() shown=() tick=() hwm=() cpu=() grow=()
    for ((i = 1; i <= runs; i++)); do
      err="$(mktemp)"
      count=("$lines"); [ "$mode" = million ] && count=()  # its own 1 000 000
      if [ "$cpus" = all ]; then
        cmd=("$bin" "$mode" "${count[@]}")
      else
        cmd=(taskset -c "$cpus" "$bin" "$mode" "${count[@]}")
      fi
      # Bounded: the program stops itself, timeout is the last resort.
      if ! timeout 300 "${cmd[@]}" >>"$log" 2>"$err"; then failed=1; fi
      grep '^flood:' "$err" | sed 's/^flood: /  /' || true
      echo
      pong+=("$(awk '$2 == "pong_ms" {print $3}' "$err")")
      shown+=("$(awk '$2 == "shown_ms" {print $3}' "$err")")
      tick+=("$(awk '$2 == "gui_tick_max_ms" {print $3}' "$err")")
      hwm+=("$(awk '$2 == "peak_rss_kib" {print $3}' "$err")")
      cpu+=("$(awk '$2 == "cpu_us_per_line" {print $3}' "$err")")
      grow+=("$(awk '$2 == "rss_first_kib" {f = $3} $2 == "rss_end_kib" {e = $3} END {if (f) print e - f}' "$err")")
      rm -f "$err"
    done
    median() { printf '%s\n' "$@" | grep -v '^$' | sort -g | awk '{v[NR] = $1} END {if (NR) print v[int((NR + 1) / 2)]; else print "-"}'; }
    p="$(median "${pong[@]}")"
    s="$(median "${shown[@]}")"
    n="$lines"; [ "$mode" = million ] && n=1000000
    summary+=("$(printf '%-22s pong %8s ms  shown %8s ms  %9s lines/s  gui tick max %6s ms  peak RSS %7s KiB  cpu %6s us/line  RSS since 10 000 lines %7s KiB' \
      "$label" "$p" "$s" "$(awk -v n="$n" -v s="$s" 'BEGIN {if (s > 0) printf "%.0f", n / (s / 1000); else print "-"}')" \
      "$(median "${tick[@]}")" "$(median "${hwm[@]}")" "$(median "${cpu[@]}")" "$(median "${grow[@]}")")")
  done
done

echo "== medians of $runs runs, $lines lines (aim: under 2000 ms)"
printf '%s\n' "${summary[@]}"

# The same floods into irssi, when it is installed, as a peer to compare
# with: its lines/s and peak RSS.
if command -v irssi >/dev/null; then
  for mode in one spread; do
    echo "== irssi $mode"
    for ((i = 1; i <= runs; i++)); do
      timeout 300 python3 "$root/bench/irssi_flood.py" "$mode" "$lines" | grep -E 'lines_per_s|peak_rss' | sed 's/^irssi: /  /' || true
    done
  done
fi

# A full window of scrollback paged through with Page Down (aim: no frame
# over 16 ms).
cmake --build "$build" --target bench_scroll_display >/dev/null
echo "== Page Down through 10 000 lines"
timeout 120 "$build/bench/bench_scroll_display" 2>&1 | grep '^scroll:' | sed 's/^scroll: /  /' || failed=1

# A hostile server: 10 000 strangers' private messages, and a netsplit of
# 20 000 QUITs with 500 query windows open (aim: PONG within 1000 ms).
cmake --build "$build" --target bench_hostile >/dev/null
for mode in strangers netsplit; do
  for cpus in "${placements[@]}"; do
    echo "== hostile $mode, cores: $cpus"
    if [ "$cpus" = all ]; then cmd=("$build/bench/bench_hostile" "$mode"); else cmd=(taskset -c "$cpus" "$build/bench/bench_hostile" "$mode"); fi
    timeout 120 "${cmd[@]}" 2>&1 >>"$log" | sed 's/^hostile: /  /' || failed=1
  done
done

# The client idle and connected: wake-ups per thread over 10 s (aim: at
# most 1 a second in all).
cmake --build "$build" --target bench_idle >/dev/null
echo "== idle, connected, a channel and a query open"
timeout 120 "$build/bench/bench_idle" 10 2>&1 >>"$log" | sed 's/^idle: /  /' || failed=1
exit "$failed"
