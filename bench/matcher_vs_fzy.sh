#!/usr/bin/env bash
# The project's matcher against `fzy -e` on the same generated corpus of
# 1,000,000 paths and titles: what a keystroke does with the matcher (the
# parallel match over the prepared flat keys, and the 50 best in score order;
# preparing the keys is done once and not timed), fzy's whole process
# (reading the file, matching, sorting, printing), both the best of three,
# and their ratio. fzy's figure includes work a keystroke never does (reading
# and printing), so the ratio measures the two matchers' search only roughly.
# fzy cannot match pinyin: its column says "-" when it finds nothing.
#
#     bench/matcher_vs_fzy.sh [BUILD_DIR] [COUNT]
set -euo pipefail
build="${1:-build}"
count="${2:-1000000}"
prog="$build/bench/keystroke/tovra_matcher_corpus"
command -v fzy >/dev/null || { echo "matcher_vs_fzy: fzy is missing (scripts/install-bench-deps)" >&2; exit 1; }
[ -x "$prog" ] || { echo "matcher_vs_fzy: $prog is missing (make build)" >&2; exit 1; }

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
"$prog" --count "$count" --write "$tmp/corpus.txt"
queries=(qtcore vsc lib/core s visualstudio weixin wj yinyue)

fzy_ms() {  # best of three whole-process runs, in milliseconds
  local best="" t0 t1 ms
  for _ in 1 2 3; do
    t0=$(date +%s%N)
    fzy -e "$1" <"$tmp/corpus.txt" >"$tmp/out.txt"
    t1=$(date +%s%N)
    ms=$(( (t1 - t0) / 1000 ))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  printf '%d.%03d' $((best / 1000)) $((best % 1000))
}

"$prog" --count "$count" "${queries[@]}" >"$tmp/ours.txt"
grep '^#' "$tmp/ours.txt"
printf '%-14s %12s %10s %12s %12s %10s %8s\n' query "tovra ms" matches "1 thread ms" "fzy -e ms" matches ratio
grep -v '^#' "$tmp/ours.txt" | while IFS=$'\t' read -r q ours n serial; do
  f=$(fzy_ms "$q")
  fn=$(wc -l <"$tmp/out.txt")
  if [ "$fn" -eq 0 ]; then
    printf '%-14s %12s %10s %12s %12s %10s %8s\n' "$q" "$ours" "$n" "$serial" "$f" "$fn" "-"
  else
    printf '%-14s %12s %10s %12s %12s %10s %8s\n' "$q" "$ours" "$n" "$serial" "$f" "$fn" "$(awk -v a="$ours" -v b="$f" 'BEGIN{printf "%.2f", a/b}')"
  fi
done
