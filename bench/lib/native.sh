# bench/lib/native.sh, sourced by bench/run: the Linux rows. Up-to-date start and
# first install, each one loop in which every side of its rows takes turns: the
# launcher, the sequential launcher (same payload, the stub without worker
# threads), both pinned to core 0, and the one-process and all-cores references.
# Needs $work, $bin, $cores, $runs and build_launcher.

# launchers LABEL PAYLOAD: $bin/launcher-LABEL, $bin/launcher-LABEL-sequential,
# $bin/launcher-LABEL-dynamic (the shared C library), $bin/launcher-LABEL-stale
# (--remove-stale) and $bin/launcher-LABEL-quick (--quick-check).
launchers() {
  build_launcher "$2" "$bin/launcher-$1" linux parallel
  build_launcher "$2" "$bin/launcher-$1-sequential" linux sequential
  build_launcher "$2" "$bin/launcher-$1-dynamic" linux dynamic
  build_launcher "$2" "$bin/launcher-$1-stale" linux stale
  build_launcher "$2" "$bin/launcher-$1-quick" linux quick
}

# Each launcher's progress lines go to standard error on Linux, both streams to
# $OUT: /dev/null while timed, a file while checked.
OUT=/dev/null
run_up_launcher() { XDG_DATA_HOME=$U_HOME "$U_LAUNCHER" >"$OUT" 2>&1; }
run_up_sequential() { XDG_DATA_HOME=$U_HOME "$U_SEQUENTIAL" >"$OUT" 2>&1; }
run_up_dynamic() { XDG_DATA_HOME=$U_HOME "$U_LAUNCHER-dynamic" >"$OUT" 2>&1; }
run_up_pinned() { XDG_DATA_HOME=$U_HOME taskset -c 0 "$U_LAUNCHER" >"$OUT" 2>&1; }
run_up_sequential_pinned() { XDG_DATA_HOME=$U_HOME taskset -c 0 "$U_SEQUENTIAL" >"$OUT" 2>&1; }
# Its installation record lies beside the folder, where the other sides never look.
run_up_stale() { XDG_DATA_HOME=$U_HOME "$U_LAUNCHER-stale" >"$OUT" 2>&1; }
run_up_unlocked() { KELVANTO_TEST_NO_LOCK=1 XDG_DATA_HOME=$U_HOME "$U_LAUNCHER" >"$OUT" 2>&1; }
run_up_md5sum() { md5sum "${U_FILES[@]}" >/dev/null 2>&1; }
run_up_md5sum_spread() { xargs -0 -P "$cores" -n 1 md5sum < "$U_BY_SIZE" >/dev/null 2>&1; }

# check_current_sides LABEL ENTRIES SIDE...: each launcher side, run once with its
# output kept, finds every file current.
check_current_sides() {
  local label=$1 entries=$2 side
  shift 2
  for side in "$@"; do
    case $side in *md5sum*) continue ;; esac
    OUT=$work/$label.$side.out
    "run_$side" || die "run_$side failed (status $?)"
    check_current "$OUT" "$entries"
  done
  OUT=/dev/null
}

# uptodate LABEL PAYLOAD TARGET [all]: the launcher on a current installation vs
# md5sum of the same files in one process, and vs the sequential launcher. With
# "all", also vs md5sum spread over every core, pinned to one core vs the
# sequential launcher pinned alike, vs itself without the installation lock
# (KELVANTO_TEST_NO_LOCK). Always the same payload with --remove-stale vs without.
uptodate() {
  local label=$1 payload=$2 target=$3 all=${4:-}
  launchers "$label" "$payload"
  local listing=$work/$label.listing entries
  payload_listing "$payload" > "$listing"
  entries=$(wc -l < "$listing")
  U_HOME=$work/home-$label U_LAUNCHER=$bin/launcher-$label U_SEQUENTIAL=$bin/launcher-$label-sequential
  rm -rf "$U_HOME" && mkdir -p "$U_HOME"
  XDG_DATA_HOME=$U_HOME "$U_LAUNCHER" > "$work/$label.first.out" 2>&1
  local sides=(up_launcher up_md5sum up_sequential up_stale)
  [ -z "$all" ] || sides+=(up_md5sum_spread up_pinned up_sequential_pinned up_dynamic up_unlocked)
  check_current_sides "$label" "$entries" "${sides[@]}"
  check_install "$listing" "$U_HOME/kelvanto"
  mapfile -t U_FILES < <(installed_files "$listing" "$U_HOME/kelvanto")
  U_BY_SIZE=$work/$label.by-size
  largest_first "${U_FILES[@]}" > "$U_BY_SIZE"
  say "up-to-date start, $label: $runs runs of ${#sides[@]} sides"
  interleave "$runs" "${sides[@]}"
  timed_row "up-to-date start, $label ($entries files): launcher vs md5sum" up_launcher up_md5sum "≤ $target"
  if [ -n "$all" ]; then
    timed_row "up-to-date start, $label: launcher vs md5sum on $cores cores (xargs -P $cores -n 1, largest first)" \
      up_launcher up_md5sum_spread "≤ 1.00"
    timed_row "up-to-date start, $label, pinned to one core (taskset -c 0): launcher vs sequential launcher" \
      up_pinned up_sequential_pinned "≤ 1.03"
    timed_row "up-to-date start, $label: static launcher vs the same with the shared C library (KELVANTO_STATIC=OFF)" \
      up_launcher up_dynamic "≤ 1.03"
    timed_row "up-to-date start, $label: launcher taking the installation lock, no one else there, vs the same without the lock" \
      up_launcher up_unlocked "≤ 1.02"
  fi
  timed_row "up-to-date start, $label: launcher with --remove-stale (reads its installation record) vs the same payload without it" \
    up_stale up_launcher "≤ 1.03"
  timed_row "up-to-date start, $label: launcher vs sequential launcher" up_launcher up_sequential report
  # On 10,000 small files a walk of their metadata alone takes most of the launcher's time: no target there.
  local quick_target="≤ 0.25"
  [ "$label" != small ] || quick_target=report
  quick_rows "$label" "$entries" "$quick_target" "$([ "$label" != large ] || echo cold)"
}

# The quick check's sides. The --quick-check launcher has an installation of its
# own (its record beside it would fight the --remove-stale one's), settled: a
# second start, a second after the first, keeps every file's facts. Cold: the
# pages of the tree, the record and the launcher are evicted before each run
# (posix_fadvise POSIX_FADV_DONTNEED per file, bench/tools/evict-pages; the
# container cannot write drop_caches), so the files are read from the disk
# again; the folders' metadata stays cached.
run_up_quick() { XDG_DATA_HOME=$Q_HOME "$U_LAUNCHER-quick" >"$OUT" 2>&1; }
run_up_find() { find "$U_HOME/kelvanto" -printf '%s %T@ %C@\n' >/dev/null 2>&1; }
prep_cold_launcher() { bench/tools/evict-pages "$U_HOME" "$U_LAUNCHER"; }
prep_cold_quick() { bench/tools/evict-pages "$Q_HOME" "$U_LAUNCHER-quick"; }
prep_cold_find() { bench/tools/evict-pages "$U_HOME"; }
run_cold_launcher() { run_up_launcher; }
run_cold_quick() { run_up_quick; }
run_cold_find() { run_up_find; }

# quick_rows LABEL ENTRIES TARGET [cold]: the up-to-date start with --quick-check vs the
# same payload without it, and a walk of the tree's metadata as the floor; with
# "cold", the same from a cold cache.
quick_rows() {
  local label=$1 entries=$2 target=$3 cold=${4:-} before
  Q_HOME=$work/home-$label-quick
  rm -rf "$Q_HOME" && mkdir -p "$Q_HOME"
  XDG_DATA_HOME=$Q_HOME "$U_LAUNCHER-quick" > "$work/$label.quick-first.out" 2>&1
  sleep 1.1
  XDG_DATA_HOME=$Q_HOME "$U_LAUNCHER-quick" > "$work/$label.quick-settle.out" 2>&1
  before=$(stat -c '%i %Y' "$Q_HOME/kelvanto.kelvanto-record")
  check_current_sides "$label" "$entries" up_quick
  [ "$(stat -c '%i %Y' "$Q_HOME/kelvanto.kelvanto-record")" = "$before" ] ||
    die "the --quick-check launcher rewrote its record on an up-to-date start"
  local sides=(up_launcher up_quick up_find)
  say "up-to-date start with --quick-check, $label: $runs runs of ${#sides[@]} sides"
  interleave "$runs" "${sides[@]}"
  timed_row "up-to-date start, $label: launcher with --quick-check (every file's facts unchanged, none read) vs the same payload without it" \
    up_quick up_launcher "$target"
  timed_row "up-to-date start, $label: metadata walk (find -printf '%s %T@ %C@'), the floor, vs the launcher with --quick-check" \
    up_find up_quick report
  [ -n "$cold" ] || return 0
  sides=(cold_launcher cold_quick cold_find)
  say "up-to-date start from a cold cache, $label: $runs runs of ${#sides[@]} sides"
  interleave "$runs" "${sides[@]}"
  timed_row "up-to-date start from a cold cache (pages evicted by posix_fadvise), $label: launcher with --quick-check vs the same payload without it" \
    cold_quick cold_launcher "≤ 0.10"
  timed_row "up-to-date start from a cold cache, $label: metadata walk (find -printf), the floor, vs the launcher with --quick-check" \
    cold_find cold_quick report
}

# First-install sides: each launcher side into its own empty $XDG_DATA_HOME, the
# references decoding the very same streams (bench/tools/payload-streams.cpp
# writes them out) beside them. Removing and syncing before each run is untimed.
fresh() { rm -rf "$1"; mkdir -p "$1"; sync; }
prep_fi_launcher() { fresh "$F_HOME/launcher"; }
prep_fi_sequential() { fresh "$F_HOME/sequential"; }
prep_fi_dynamic() { fresh "$F_HOME/dynamic"; }
prep_fi_pinned() { fresh "$F_HOME/pinned"; }
prep_fi_sequential_pinned() { fresh "$F_HOME/sequential_pinned"; }
run_fi_launcher() { XDG_DATA_HOME=$F_HOME/launcher "$F_LAUNCHER" >"$OUT" 2>&1; }
run_fi_sequential() { XDG_DATA_HOME=$F_HOME/sequential "$F_SEQUENTIAL" >"$OUT" 2>&1; }
run_fi_dynamic() { XDG_DATA_HOME=$F_HOME/dynamic "$F_LAUNCHER-dynamic" >"$OUT" 2>&1; }
run_fi_pinned() { XDG_DATA_HOME=$F_HOME/pinned taskset -c 0 "$F_LAUNCHER" >"$OUT" 2>&1; }
run_fi_sequential_pinned() { XDG_DATA_HOME=$F_HOME/sequential_pinned taskset -c 0 "$F_SEQUENTIAL" >"$OUT" 2>&1; }
prep_fi_brotli() { find "$F_STREAMS" -type f ! -name '*.br' -delete; sync; }
prep_fi_brotli_spread() { prep_fi_brotli; }
# -n: no attributes copied, as the launcher copies none.
run_fi_brotli() { brotli -d -n "${F_LIST[@]}" >/dev/null 2>&1; }
prep_fi_floor() { rm -f "${F_FLOOR%.br}"; sync; }
run_fi_floor() { brotli -d -n "$F_FLOOR" >/dev/null 2>&1; }
run_fi_brotli_spread() { xargs -0 -P "$cores" -n 1 brotli -d -n < "$F_BY_SIZE" >/dev/null 2>&1; }
prep_fi_verified_spread() { prep_fi_brotli; }
# Verified extraction by tools: each stream decoded to its file, then that file digested.
run_fi_verified_spread() {
  xargs -0 -P "$cores" -n 1 sh -c 'brotli -d -n "$1" && md5sum "${1%.br}"' sh < "$F_BY_SIZE" >/dev/null 2>&1
}

# fi_output SIDE: where SIDE's first install lands.
fi_output() {
  case $1 in
    fi_brotli* | fi_verified*) echo "$F_STREAMS" ;;
    *) echo "$F_HOME/${1#fi_}/kelvanto" ;;
  esac
}

# check_install_sides LISTING SIDE...: one untimed run of each side, whose files
# must then have the stored digests.
check_install_sides() {
  local listing=$1 side
  shift
  for side in "$@"; do
    "prep_$side"
    "run_$side" || die "run_$side failed (status $?)"
    check_install "$listing" "$(fi_output "$side")"
  done
}

# first_install LABEL PAYLOAD TARGET: the launcher into an empty directory vs the
# brotli CLI over the same streams in one process and spread over every core, vs
# the sequential launcher, and both pinned to one core; then the peak memory rows.
first_install() {
  local label=$1 payload=$2 target=$3
  launchers "$label" "$payload"
  local listing=$work/$label.listing entries
  payload_listing "$payload" > "$listing"
  entries=$(wc -l < "$listing")
  F_STREAMS=$work/streams-$label F_HOME=$work/fresh-$label
  F_LAUNCHER=$bin/launcher-$label F_SEQUENTIAL=$bin/launcher-$label-sequential
  rm -rf "$F_STREAMS" && "$bin/payload-streams" "$payload" "$F_STREAMS" >/dev/null
  mapfile -t F_LIST < <(installed_files "$listing" "$F_STREAMS" | sed 's/$/.br/')
  F_BY_SIZE=$work/$label.streams-by-size
  largest_first "${F_LIST[@]}" > "$F_BY_SIZE"
  F_FLOOR=$(head -z -n 1 "$F_BY_SIZE" | tr -d '\0')
  local sides=(fi_launcher fi_brotli fi_brotli_spread fi_verified_spread fi_sequential fi_pinned fi_sequential_pinned fi_dynamic) side
  check_install_sides "$listing" "${sides[@]}"
  say "first install, $label: $runs runs of $((${#sides[@]} + 1)) sides"
  # The floor decodes one stream: only its file is there to check.
  interleave "$runs" "${sides[@]}" fi_floor
  [ -s "${F_FLOOR%.br}" ] || die "the largest stream did not decode"
  for side in "${sides[@]}"; do check_install "$listing" "$(fi_output "$side")"; done
  timed_row "first install, $label ($entries files): launcher vs brotli -d" fi_launcher fi_brotli "≤ $target"
  timed_row "first install, $label: launcher vs brotli -d on $cores cores (xargs -P $cores -n 1, largest stream first)" \
    fi_launcher fi_brotli_spread "≤ 1.10"
  timed_row "first install, $label: launcher vs verified extraction by tools on $cores cores (brotli -d, then md5sum of the file, per stream; xargs -P $cores -n 1, largest stream first)" \
    fi_launcher fi_verified_spread "≤ 0.90"
  timed_row "first install, $label: launcher vs the floor, the largest stream's decode alone (brotli -d, $(mib "$(stat -c %s "${F_FLOOR%.br}" 2>/dev/null || echo 0)"))" \
    fi_launcher fi_floor report
  timed_row "first install, $label, pinned to one core (taskset -c 0): launcher vs sequential launcher" \
    fi_pinned fi_sequential_pinned "≤ 1.03"
  timed_row "first install, $label: launcher vs sequential launcher" fi_launcher fi_sequential report
  timed_row "first install, $label: static launcher vs the same with the shared C library (KELVANTO_STATIC=OFF)" \
    fi_launcher fi_dynamic "≤ 1.03"
  peak_memory "$label" "$listing"
}

# peak_memory LABEL LISTING: median max RSS of 5 first installs of each side,
# taken in turns. Where large files stream into unnamed files (Linux), against
# 80 MiB (decoded files held ahead of the writes) and 4 MiB per worker (what
# each decoding worker holds: its Brotli window, its pieces; one worker per
# core, at most 16), whatever the largest file; the sequential launcher against
# 80 MiB. As root, the launcher once more with /proc hidden, where files cannot
# be named and are held whole as before: against that path's bound, 1.25 × the
# largest file besides, and streamed against held.
peak_memory() {
  local label=$1 listing=$2 i side kib largest limit r sides=(launcher sequential)
  local workers=$((cores < 16 ? cores : 16))
  if [ "$(id -u)" -eq 0 ] && unshare --mount true 2>/dev/null; then sides+=(held); fi
  for side in "${sides[@]}"; do : > "$times/rss-$side"; done
  for i in 1 2 3 4 5; do
    for side in "${sides[@]}"; do
      fresh "$F_HOME/rss-$side"
      local command=("$F_LAUNCHER")
      [ $side != sequential ] || command=("$F_SEQUENTIAL")
      [ $side != held ] || command=(unshare --mount sh -c 'mount -t tmpfs none /proc && exec "$0"' "$F_LAUNCHER")
      XDG_DATA_HOME=$F_HOME/rss-$side /usr/bin/time -f %M -o "$times/rss.one" "${command[@]}" >/dev/null 2>&1 ||
        die "peak memory, $label, $side: the first install failed"
      cat "$times/rss.one" >> "$times/rss-$side"
    done
  done
  for side in "${sides[@]}"; do check_install "$listing" "$F_HOME/rss-$side/kelvanto"; done
  largest=$(installed_files "$listing" "$F_HOME/rss-launcher/kelvanto" | xargs stat -c %s | sort -n | tail -n 1)
  for side in "${sides[@]}"; do
    local extra=$((80 + 4 * workers)) scale=0 name="launcher, files streamed" beside="80 MiB + 4 MiB × $workers workers"
    [ $side != sequential ] || extra=80 name="sequential launcher, files streamed" beside="80 MiB"
    [ $side != held ] || scale=1.25 name="launcher, files held (no /proc)" beside="1.25 × largest file ($(mib "$largest")) + $beside"
    kib=$(median_file "$times/rss-$side")
    limit=$(awk -v l="$largest" -v s="$scale" -v e="$extra" 'BEGIN {printf "%.0f", s * l + e * 1048576}')
    r=$(ratio "$((kib * 1024))" "$limit")
    row "peak memory, first install, $label, $name: max RSS vs $beside" \
      "$(mib "$((kib * 1024))")" "$(mib "$limit")" "$r" "≤ 1.00" "$(verdict "$r" 1.00)"
  done
  if [ -s "$times/rss-held" ]; then
    local streamed held
    streamed=$(median_file "$times/rss-launcher") held=$(median_file "$times/rss-held")
    r=$(ratio "$streamed" "$held")
    row "peak memory, first install, $label: launcher, files streamed vs held (no /proc)" \
      "$(mib "$((streamed * 1024))")" "$(mib "$((held * 1024))")" "$r" "report" "—"
  fi
}
