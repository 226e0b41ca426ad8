#!/usr/bin/env bash
# `tovra query hello` against `rofi -show drun` over the same generated load
# (10,000 desktop entries; for tovra also 10,000 clips and 100,000 files):
#
#   tovra  start to exit of the whole process, its output to /dev/null;
#   rofi   start to its first painted frame, under a private Xvfb: the time
#          from launching it to the wall-clock stamp of rofi's first
#          "rofi_view_repaint ... flush" line in its own timing log
#          (G_MESSAGES_DEBUG=Timings), i.e. the first frame flushed to the
#          X server; rofi is then ended. Its own clock (from its main) is
#          shown beside it.
#
# rofi is timed without and with its desktop cache (-drun-use-desktop-cache),
# and every program both cold and warm, the same way: cold starts from a
# cache folder without what the program itself keeps there (tovra's
# apps-index.cache, apps-folders.cache, clipboard-index.cache and
# recent-files.cache in its data folder; rofi's files in XDG_CACHE_HOME),
# warm from what its previous run left. (The page cache is the machine's and
# is left alone; the load is read once before timing.) Each row gets one
# unmeasured run, then RUNS runs, the programs alternating. Prints the
# medians and the ratios tovra / rofi.
#
#     [TOVRA_BIN=path/to/tovra] bench/query_vs_rofi.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build="${1:-build}"
runs="${2:-7}"
tovra="${TOVRA_BIN:-$build/Tovra.app/Contents/MacOS/tovra}"  # TOVRA_BIN: another build of tovra to time
make_load="$build/bench/keystroke/tovra_bench_make_load"
for tool in rofi Xvfb; do
  command -v "$tool" >/dev/null || { echo "query_vs_rofi: $tool is missing (scripts/install-bench-deps)" >&2; exit 1; }
done
for prog in "$tovra" "$make_load"; do
  [ -x "$prog" ] || { echo "query_vs_rofi: $prog is missing (make build)" >&2; exit 1; }
done

xvfb_pid=""
root=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  if [ -n "$root" ]; then rm -rf "$root"; fi
}
trap cleanup EXIT

# The load, and the environment that points at it.
env_file="$(mktemp)"
"$make_load" >"$env_file"
root="$(sed -n 's/^ROOT=//p' "$env_file")"
mv "$env_file" "$root/env"
load_env=()
while IFS= read -r line; do
  case "$line" in ROOT=*) ;; *) load_env+=("$line") ;; esac
done <"$root/env"
mkdir -p "$root/cache"
load_env+=("XDG_CACHE_HOME=$root/cache")

# A private X server on a display it picks itself.
dfile="$root/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$dfile" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 200); do [ -s "$dfile" ] && break; sleep 0.05; done
display="$(tr -d ' \n' <"$dfile")"
[ -n "$display" ] || { echo "query_vs_rofi: Xvfb did not start" >&2; exit 1; }

now_ns() { date +%s%N; }

cold_tovra() { rm -f "$root/data/apps-index.cache" "$root/data/apps-index.cache.lock" "$root/data/apps-folders.cache" \
  "$root/data/clipboard-index.cache" "$root/data/recent-files.cache"; }
cold_rofi() { rm -rf "$root/cache"; mkdir -p "$root/cache"; }

tovra_ms() {  # one run of `tovra query hello`, start to exit; "cold" first empties its cache
  local t0 t1
  [ "${1:-}" = cold ] && cold_tovra
  t0=$(now_ns)
  env "${load_env[@]}" "$tovra" query hello >/dev/null 2>&1
  t1=$(now_ns)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", (b - a) / 1e6 }'
}

# One run of `rofi -show drun` to its first flushed frame: "<wall ms> <rofi's own ms>".
# $1: cold or warm; $2: cache to use its desktop cache.
rofi_ms() {
  local log="$root/rofi.log" t0 pid line flags=()
  [ "${1:-}" = cold ] && cold_rofi
  [ "${2:-}" = cache ] && flags=(-drun-use-desktop-cache)
  : >"$log"
  t0=$(now_ns)
  env "${load_env[@]}" TZ=UTC0 DISPLAY=":$display" G_MESSAGES_DEBUG=Timings rofi -show drun "${flags[@]}" >"$log" 2>&1 &
  pid=$!
  for _ in $(seq 2000); do
    line=$(grep -m1 'rofi_view_repaint.*flush' "$log" || true)
    [ -n "$line" ] && break
    sleep 0.005
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  [ -n "$line" ] || { echo "query_vs_rofi: rofi painted nothing (log: $log)" >&2; exit 1; }
  # "(process:N): Timings-DEBUG: HH:MM:SS.mmm: <seconds since rofi's main> (...) ...": the wall
  # clock of the line against the launch time (as seconds of the UTC day; both clocks are UTC).
  local start_of_day
  start_of_day=$(awk -v t="$t0" 'BEGIN { printf "%.6f", (t % 86400000000000) / 1e9 }')
  TZ=UTC0 awk -v s="$start_of_day" '{
    stamp = $3; sub(/:$/, "", stamp); split(stamp, p, ":");
    d = p[1] * 3600 + p[2] * 60 + p[3] - s; if (d < 0) d += 86400;
    printf "%.1f %.1f", d * 1000, $4 * 1000 }' <<<"$line"
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.1f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "# $(uptime)"
echo "# load in $root: $(find "$root/share/applications" -name '*.desktop' | wc -l) desktop entries; rofi on :$display"
cat "$root"/share/applications/*.desktop >/dev/null  # the load in the page cache for both

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

for state in cold warm; do
  tovra_ms "$state" >/dev/null
  rofi_ms "$state" >/dev/null
  rofi_ms "$state" cache >/dev/null
  : >"$root/t.txt"; : >"$root/r.txt"; : >"$root/ro.txt"; : >"$root/c.txt"; : >"$root/co.txt"
  for i in $(seq "$runs"); do
    t=$(tovra_ms "$state")
    read -r r own <<<"$(rofi_ms "$state")"
    read -r c cown <<<"$(rofi_ms "$state" cache)"
    echo "$t" >>"$root/t.txt"; echo "$r" >>"$root/r.txt"; echo "$own" >>"$root/ro.txt"
    echo "$c" >>"$root/c.txt"; echo "$cown" >>"$root/co.txt"
    printf '%s run %2d   tovra query hello %7.1f ms   rofi -show drun %7.1f ms (own %6.1f)   with desktop cache %7.1f ms (own %6.1f)\n' \
      "$state" "$i" "$t" "$r" "$own" "$c" "$cown"
  done
  mt=$(median <"$root/t.txt"); mr=$(median <"$root/r.txt"); mo=$(median <"$root/ro.txt")
  mc=$(median <"$root/c.txt"); mco=$(median <"$root/co.txt")
  printf '%s median   tovra query hello %7.1f ms   rofi -show drun %7.1f ms (own %6.1f)   with desktop cache %7.1f ms (own %6.1f)\n' \
    "$state" "$mt" "$mr" "$mo" "$mc" "$mco"
  printf '%s ratio tovra / rofi: %s without its cache, %s with its desktop cache (target <= 0.80)\n' \
    "$state" "$(ratio "$mt" "$mr")" "$(ratio "$mt" "$mc")"
done
