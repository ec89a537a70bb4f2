# bench/lib/measure.sh, sourced by bench/run: timing, the table's rows, and the
# checks that a row measures what it says. Needs $work, $times and $bin.

say() { echo "bench: $*" >&2; }
die() { echo "bench: $*" >&2; exit 1; }

# interleave RUNS SIDE...: for each SIDE, `prep_SIDE` (untimed, if defined) then
# `run_SIDE` (timed); one warm-up round first, then RUNS rounds whose order flips
# each round. Microseconds per run go to $times/SIDE.
interleave() {
  local n=$1 side i t0 t1
  shift
  local sides=("$@") order
  for side in "${sides[@]}"; do
    : > "$times/$side"
    ! declare -F "prep_$side" >/dev/null || "prep_$side"
    "run_$side" || die "run_$side failed (status $?)"
  done
  for ((i = 0; i < n; i++)); do
    if ((i % 2)); then order=($(printf '%s\n' "${sides[@]}" | tac)); else order=("${sides[@]}"); fi
    for side in "${order[@]}"; do
      ! declare -F "prep_$side" >/dev/null || "prep_$side"
      t0=${EPOCHREALTIME/./}
      "run_$side" || die "run_$side failed (status $?)"
      t1=${EPOCHREALTIME/./}
      echo $((t1 - t0)) >> "$times/$side"
    done
  done
}

median_file() { sort -n "$1" | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
median() { median_file "$times/$1"; }
spread() { sort -n "$times/$1" | awk '{a[NR] = $1} END {printf "%.0f-%.0f", a[1] / 1000, a[NR] / 1000}'; }
ms() { awk -v us="$1" 'BEGIN {printf "%.1f ms", us / 1000}'; }
secs() { awk -v us="$1" 'BEGIN {printf "%.2f s", us / 1e6}'; }
mib() { awk -v b="$1" 'BEGIN {printf "%.2f MiB", b / 1048576}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", a / b}'; }
verdict() { awk -v r="$1" -v t="$2" 'BEGIN {print (r <= t) ? "PASS" : "MISS"}'; }
below() { awk -v r="$1" -v t="$2" 'BEGIN {print (r < t) ? "PASS" : "MISS"}'; }

rows=()
# row NAME MEASURED REFERENCE RATIO TARGET RESULT
row() { rows+=("$(printf '| %s | %s | %s | %s | %s | %s |' "$@")"); }

# timed_row NAME SIDE REFERENCE_SIDE TARGET: medians of two sides of one loop.
# TARGET is "≤ X", "< X" or "report"; the spreads go to standard error.
timed_row() {
  local name=$1 a b r result
  a=$(median "$2") b=$(median "$3") r=$(ratio "$a" "$b")
  case $4 in
    "≤ "*) result=$(verdict "$r" "${4#≤ }") ;;
    "< "*) result=$(below "$r" "${4#< }") ;;
    *) result="—" ;;
  esac
  row "$name" "$(ms "$a")" "$(ms "$b")" "$r" "$4" "$result"
  say "  $name: $2 $(spread "$2") ms, $3 $(spread "$3") ms"
}

# ---------------------------------------------------------------- payloads
# payload_listing PAYLOAD: "path<TAB>stream bytes<TAB>md5" lines, as the container holds them.
payload_listing() { "$bin/payload-streams" "$1" | grep -v '^exe	'; }

# installed_files LISTING INSTALL_DIR: the installed path of each entry, payload order.
installed_files() { cut -f1 "$1" | sed 's/^\.\\//; s/\\/\//g' | sed "s|^|$2/|"; }

# largest_first FILE...: the files, NUL-separated, largest first (ties by name), as
# the spread references take them: the longest jobs start first.
largest_first() { stat -c '%s %n' "$@" | sort -k1,1nr -k2 | sed 's/^[0-9]* //' | tr '\n' '\0'; }

# check_current LAUNCHER_OUTPUT ENTRIES: the run found every file current.
check_current() {
  local skips others
  skips=$(grep -c '^skip ' "$1" || true)
  others=$({ grep -v -e '^skip ' -e '^executing ' "$1" || true; } | wc -l)
  [ "$skips" -eq "$2" ] && [ "$others" -eq 0 ] || die "expected $2 skip lines, got $skips and $others other lines ($1)"
}

# check_install LISTING INSTALL_DIR: the installed files have the stored digests.
check_install() {
  paste <(cut -f3 "$1") <(installed_files "$1" "$2") | sed 's/\t/  /' | md5sum -c --quiet >/dev/null ||
    die "files in $2 differ from the payload"
}

# app_dir CORPUS APP: APP = CORPUS (hard links) + the no-op programs.
app_dir() {
  rm -rf "$2"
  cp -al "$1" "$2"
  cp -p "$bin/noop" "$bin/noop.exe" "$2/"
}
