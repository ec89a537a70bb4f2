# bench/lib/wine.sh, sourced by bench/run: the rows under Wine. The Windows
# launcher, the sequential Windows launcher (installing into kelvanto-sequential),
# the Windows launcher without the folders' listing checks (kelvanto-unlisted), the
# one built with --quick-check (kelvanto-quick)
# and two silent NSIS installers of the same files, all started through
# cmake/wine-run in one prefix, side by side. Needs $root, $work, $bin,
# $wine_runs and build_launcher.

# nsis_script KIND APP LISTING OUT: an installer script for APP's files in
# payload order into %LOCALAPPDATA%\nsis-bench-KIND, which then runs noop.exe.
# zlib: every file its own stream, rewritten only when its time differs
# (SetOverwrite ifdiff); lzma: one solid LZMA stream, every file rewritten.
nsis_script() {
  local kind=$1 app=$2 listing=$3 out=$4 rel dir last=-
  echo 'Unicode true'
  echo 'Target amd64-unicode'  # Debian's wine64 runs no 32-bit programs
  echo "Name \"nsis-bench-$kind\""
  echo "OutFile \"$out\""
  echo 'RequestExecutionLevel user'
  echo "InstallDir \"\$LOCALAPPDATA\\nsis-bench-$kind\""
  case $kind in
    zlib) echo 'SetCompressor zlib' ;;
    lzma) echo 'SetCompressor /SOLID lzma' ;;
  esac
  echo 'Section'
  [ "$kind" != zlib ] || echo '  SetOverwrite ifdiff'
  while IFS= read -r rel; do
    rel=${rel#.\\}
    dir=""; case $rel in *\\*) dir=\\${rel%\\*} ;; esac
    [ "$dir" = "$last" ] || echo "  SetOutPath \"\$INSTDIR${dir//\$/\$\$}\""
    last=$dir
    echo "  File \"${app//\$/\$\$}/$(printf '%s' "${rel//\\//}" | sed 's/\$/$$/g')\""
  done < <(cut -f1 "$listing")
  echo "  ExecWait '\"\$INSTDIR\\noop.exe\"'"
  echo 'SectionEnd'
}

# nsis_installer KIND APP LISTING: $bin/nsis-KIND.exe, made again only when its
# script or a file of APP changed.
nsis_installer() {
  local kind=$1 app=$2 listing=$3 exe=$bin/nsis-$1.exe script=$work/nsis-$1.nsi
  nsis_script "$kind" "$app" "$listing" "$exe" > "$script.new"
  if [ -f "$exe" ] && cmp -s "$script" "$script.new" && [ -z "$(find -L "$app" -type f -newer "$exe" -print -quit)" ]; then
    rm "$script.new"
    return
  fi
  mv "$script.new" "$script"
  say "making the NSIS $kind installer"
  makensis -V2 "$script" >"$work/nsis-$kind.log" 2>&1 || { cat "$work/nsis-$kind.log" >&2; die "makensis failed"; }
}

wine_run() { "$root/cmake/wine-run" "$W_PREFIX" "$@"; }
# A Windows launcher's progress lines go to standard output; both streams to $OUT.
run_wup_launcher() { wine_run "$W_LAUNCHER" >"$OUT" 2>&1; }
run_wup_sequential() { wine_run "$W_SEQUENTIAL" >"$OUT" 2>&1; }
run_wup_unlisted() { wine_run "$W_UNLISTED" >"$OUT" 2>&1; }
run_wup_quick() { wine_run "$W_QUICK" >"$OUT" 2>&1; }
run_wup_nsis_zlib() { wine_run "$bin/nsis-zlib.exe" /S >/dev/null 2>&1; }
run_wup_nsis_lzma() { wine_run "$bin/nsis-lzma.exe" /S >/dev/null 2>&1; }
run_wine_noop() { wine_run "$bin/noop.exe" >/dev/null 2>&1; }
# Each side makes its own folder, as on a machine that never had it.
gone() { rm -rf "$1"; sync; }
prep_wfi_launcher() { gone "$W_LOCAL/kelvanto"; }
prep_wfi_sequential() { gone "$W_LOCAL/kelvanto-sequential"; }
prep_wfi_unlisted() { gone "$W_LOCAL/kelvanto-unlisted"; }
prep_wfi_nsis_zlib() { gone "$W_LOCAL/nsis-bench-zlib"; }
prep_wfi_nsis_lzma() { gone "$W_LOCAL/nsis-bench-lzma"; }
run_wfi_launcher() { run_wup_launcher; }
run_wfi_sequential() { run_wup_sequential; }
run_wfi_unlisted() { run_wup_unlisted; }
run_wfi_nsis_zlib() { run_wup_nsis_zlib; }
run_wfi_nsis_lzma() { run_wup_nsis_lzma; }

# wine_folder SIDE: the folder SIDE installs into.
wine_folder() {
  case $1 in
    *_launcher) echo "$W_LOCAL/kelvanto" ;;
    *_sequential) echo "$W_LOCAL/kelvanto-sequential" ;;
    *_unlisted) echo "$W_LOCAL/kelvanto-unlisted" ;;
    *_quick) echo "$W_LOCAL/kelvanto-quick" ;;
    *_nsis_*) echo "$W_LOCAL/nsis-bench-${1##*_}" ;;
  esac
}

# wine_setup PAYLOAD APP LISTING: the Windows launchers, both installers, the
# prefix, and $W_LOCAL, its user's local application-data folder.
wine_setup() {
  W_PREFIX=$work/wineprefix W_LAUNCHER=$bin/launcher-windows.exe W_SEQUENTIAL=$bin/launcher-windows-sequential.exe
  W_UNLISTED=$bin/launcher-windows-unlisted.exe W_QUICK=$bin/launcher-windows-quick.exe
  build_launcher "$1" "$W_LAUNCHER" windows parallel
  build_launcher "$1" "$W_SEQUENTIAL" windows sequential
  build_launcher "$1" "$W_UNLISTED" windows unlisted
  build_launcher "$1" "$W_QUICK" windows quick
  nsis_installer zlib "$2" "$3"
  nsis_installer lzma "$2" "$3"
  wine_run "$bin/noop.exe"
  local users
  users=$(find "$W_PREFIX/drive_c/users" -mindepth 1 -maxdepth 1 -type d ! -name Public)
  [ "$(wc -l <<< "$users")" -eq 1 ] || die "expected one Wine user in $W_PREFIX"
  W_LOCAL=$users/AppData/Local
}

# wine_first_install LISTING: each side into its empty folder, checked, then timed.
wine_first_install() {
  local listing=$1 sides=(wfi_launcher wfi_nsis_zlib wfi_nsis_lzma wfi_sequential wfi_unlisted) side
  for side in "${sides[@]}"; do
    "prep_$side"; "run_$side" || die "run_$side failed (status $?)"
    check_install "$listing" "$(wine_folder "$side")"
  done
  say "Wine, first install: $wine_runs runs of ${#sides[@]} sides"
  interleave "$wine_runs" "${sides[@]}"
  for side in "${sides[@]}"; do check_install "$listing" "$(wine_folder "$side")"; done
  timed_row "first install under Wine, realistic: Windows launcher vs NSIS zlib installer's first run" \
    wfi_launcher wfi_nsis_zlib "≤ 0.45"
  timed_row "first install under Wine, realistic: Windows launcher vs NSIS LZMA solid installer's first run" \
    wfi_launcher wfi_nsis_lzma report
  timed_row "first install under Wine, realistic: sequential Windows launcher vs NSIS zlib installer's first run" \
    wfi_sequential wfi_nsis_zlib report
  timed_row "first install under Wine, realistic: Windows launcher vs sequential Windows launcher" \
    wfi_launcher wfi_sequential report
  timed_row "first install under Wine, realistic: Windows launcher vs the same without the folders' listing checks" \
    wfi_launcher wfi_unlisted report
}

# wine_uptodate LISTING: every side on its current folder (the installers' second
# runs), the no-op .exe, and the Linux launcher's up-to-date start of uptodate().
wine_uptodate() {
  local listing=$1 entries side
  entries=$(wc -l < "$listing")
  # The quick launcher installs, then, its files settled (facts of files changed
  # in the last second are not kept), keeps their facts at its next start.
  OUT=/dev/null
  run_wup_quick || die "run_wup_quick failed (status $?)"
  sleep 1.1
  for side in wup_launcher wup_sequential wup_unlisted wup_quick; do
    OUT=$work/windows.$side.out
    "run_$side" || die "run_$side failed (status $?)"
    check_current "$OUT" "$entries"
  done
  OUT=/dev/null
  local sides=(wup_launcher wup_nsis_zlib wine_noop up_launcher wup_nsis_lzma wup_sequential wup_unlisted wup_quick)
  say "Wine, up-to-date start: $wine_runs runs of ${#sides[@]} sides"
  interleave "$wine_runs" "${sides[@]}"
  for side in wup_launcher wup_sequential wup_unlisted wup_quick wup_nsis_zlib wup_nsis_lzma; do
    check_install "$listing" "$(wine_folder "$side")"
  done
  local w n l d
  w=$(median wup_launcher) n=$(median wine_noop) l=$(median up_launcher) d=$((w - n))
  row "up-to-date start under Wine, realistic: Windows launcher − no-op .exe vs Linux launcher" "$(ms "$d")" "$(ms "$l")" "$(ratio "$d" "$l")" "report" "—"
  row "Wine's own start: no-op .exe through cmake/wine-run" "$(ms "$n")" "—" "—" "report" "—"
  timed_row "up-to-date start under Wine, realistic: Windows launcher vs NSIS zlib installer's second run (SetOverwrite ifdiff)" \
    wup_launcher wup_nsis_zlib "≤ 0.60"
  timed_row "up-to-date start under Wine, realistic: Windows launcher vs NSIS LZMA solid installer's second run" \
    wup_launcher wup_nsis_lzma report
  timed_row "up-to-date start under Wine, realistic: sequential Windows launcher vs NSIS zlib installer's second run" \
    wup_sequential wup_nsis_zlib report
  timed_row "up-to-date start under Wine, realistic: Windows launcher vs sequential Windows launcher" \
    wup_launcher wup_sequential report
  timed_row "up-to-date start under Wine, realistic: Windows launcher vs the same without the folders' listing checks" \
    wup_launcher wup_unlisted report
  timed_row "up-to-date start under Wine, realistic: Windows launcher with --quick-check vs NSIS zlib installer's second run" \
    wup_quick wup_nsis_zlib "≤ 0.60"
  timed_row "up-to-date start under Wine, realistic: Windows launcher with --quick-check vs without" \
    wup_quick wup_launcher report
}

# wine_rows PAYLOAD APP LISTING: the first installs, then (on the folders they
# left) the up-to-date starts. uptodate() must have set up the realistic
# Linux launcher's side, up_launcher.
wine_rows() {
  wine_setup "$@"
  wine_first_install "$3"
  wine_uptodate "$3"
  # Waits for the prefix's wineserver to end by itself, as it does when idle.
  local wine=/usr/lib/wine/wine64
  [ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)
  WINEPREFIX=$W_PREFIX "$(dirname "$wine")/wineserver" -w 2>/dev/null || true
}

# ---------------------------------------------------------------- the progress window
# What the progress window costs a first install: the same payload in a launcher
# built with --progress-window and in one without, side by side under Wine on an
# X server of the bench's own (Xvfb) with a window manager (twm: without one,
# Wine waits two seconds in DestroyWindow for a withdrawn state no one sets), in
# a prefix of its own, whose Wine draws there. The payload, 5,000 small files,
# takes seconds to write under Wine (each file costs calls to Wine's server):
# far past the window's delay, so it opens in every run.
run_wwin_window() { DISPLAY=$X_DISPLAY "$root/cmake/wine-run" "$X_PREFIX" "$X_WINDOW" >/dev/null 2>&1; }
run_wwin_plain() { DISPLAY=$X_DISPLAY "$root/cmake/wine-run" "$X_PREFIX" "$X_PLAIN" >/dev/null 2>&1; }
prep_wwin_window() { gone "$X_LOCAL/kelvanto-window"; }
prep_wwin_plain() { gone "$X_LOCAL/kelvanto-plain"; }

# window_seen: true when the progress window showed during one first install.
window_seen() {
  prep_wwin_window
  run_wwin_window &
  local launcher=$! seen=1
  while kill -0 "$launcher" 2>/dev/null; do
    if DISPLAY=$X_DISPLAY xdotool search --onlyvisible --name '^kelvanto-window$' >/dev/null 2>&1; then seen=0; fi
  done
  wait "$launcher" || die "the launcher with the progress window failed"
  return $seen
}

wine_window_rows() {
  if ! command -v Xvfb >/dev/null || ! command -v twm >/dev/null || ! command -v xdotool >/dev/null; then
    say "no Xvfb, twm or xdotool: the progress window's row is left out"
    return
  fi
  local app=$work/app-window payload=$work/payload/window-small.payload stub=$windows_build/tools/pack/kelvanto-stub-windows.exe
  if [ ! -f "$payload" ] || [ "$pack" -nt "$payload" ]; then
    rm -rf "$app" && mkdir -p "$app" && cp "$bin/noop.exe" "$app/"
    "$bin/small-tree" "$app" 5000
    say "packing the progress window's payload (untimed)"
    "$pack" pack "$app" --exe noop.exe -o "$payload" --quality 1 --quiet
  fi
  X_PREFIX=$work/wineprefix-display X_WINDOW=$bin/launcher-window.exe X_PLAIN=$bin/launcher-plain.exe
  "$pack" build --payload "$payload" -o "$X_WINDOW" --stub "$stub" --name kelvanto-window --progress-window --quiet
  "$pack" build --payload "$payload" -o "$X_PLAIN" --stub "$stub" --name kelvanto-plain --quiet
  local fd_file=$work/xvfb.display
  rm -f "$fd_file"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fd_file" >/dev/null 2>&1 &
  local xvfb=$!
  # Both servers go with the bench, whichever way it ends.
  trap 'kill $xvfb ${twm:-} 2>/dev/null' EXIT
  while ! grep -q '^[0-9]' "$fd_file" 2>/dev/null; do kill -0 "$xvfb" 2>/dev/null || die "Xvfb did not start"; sleep 0.05; done
  X_DISPLAY=:$(head -n 1 "$fd_file")
  printf 'UsePPosition "on"\nRandomPlacement\nNoGrabServer\n' > "$work/twmrc"
  for kind in Title Menu Icon Resize IconManager; do echo "${kind}Font \"fixed\"" >> "$work/twmrc"; done
  DISPLAY=$X_DISPLAY twm -f "$work/twmrc" >/dev/null 2>&1 &
  twm=$!
  DISPLAY=$X_DISPLAY "$root/cmake/wine-run" "$X_PREFIX" "$bin/noop.exe"
  local users
  users=$(find "$X_PREFIX/drive_c/users" -mindepth 1 -maxdepth 1 -type d ! -name Public)
  X_LOCAL=$users/AppData/Local
  window_seen || die "the progress window did not show during a first install"
  say "Wine with a display, first install with and without the progress window: $wine_runs runs"
  interleave "$wine_runs" wwin_window wwin_plain
  timed_row "first install under Wine, 5,000 small files, on Xvfb: launcher with the progress window vs without" \
    wwin_window wwin_plain "≤ 1.03"
  local wine=/usr/lib/wine/wine64
  [ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)
  WINEPREFIX=$X_PREFIX "$(dirname "$wine")/wineserver" -k 2>/dev/null || true
  kill "$twm" && wait "$twm" 2>/dev/null || true
  kill "$xvfb" && wait "$xvfb" 2>/dev/null || true
  trap - EXIT
}
