# bench/lib/size.sh, sourced by bench/run: the launcher size rows and, from the
# linker maps, what the launchers are made of. Needs $bin and $work.

# map_contributors MAP [members]: the bytes each archive (or, with "members", each
# archive member or object) puts into the image's loaded sections, largest first,
# the payload excluded.
map_contributors() {
  awk '
    function hex(s,   i, c, v) {
      v = 0; s = tolower(substr(s, 3))
      for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
      return v
    }
    /^Linker script and memory map/ { on = 1; next }
    !on { next }
    # An output section starts at the left edge; only loaded ones take file space.
    /^\.[^ ]+/ { out = $1; loaded = out !~ /^\.(bss|tbss|debug|comment|note|stab|gnu_debug|gnu\.attributes)/; pending = 0; next }
    !loaded { next }
    # An input section: " .name 0xADDR 0xSIZE file", or the name alone on the line before.
    /^ \.[^ ]+ *$/ { pending = 1; next }
    {
      if (pending && $1 ~ /^0x/ && $2 ~ /^0x/ && NF >= 3) { size = hex($2); file = $3 }
      else if ($1 ~ /^\./ && $2 ~ /^0x/ && $3 ~ /^0x/ && NF >= 4) { size = hex($3); file = $4; sec = $1 }
      else { pending = 0; next }
      pending = 0
      if (file ~ /payload\.S/) next
      if (!members) sub(/\(.*$/, "", file)
      n = split(file, parts, "/"); key = parts[n]
      total[key] += size
    }
    END { for (k in total) if (total[k] > 0) printf "%d %s\n", total[k], k }' members="$([ "${2:-}" = members ] && echo 1 || echo 0)" "$1" |
    sort -k1,1nr | sed -n 1,12p
}

size_rows() {
  local linux=$bin/launcher-realistic windows=$bin/launcher-windows.exe payload=$1
  local psize wsize lstripped
  psize=$(stat -c %s "$payload")
  wsize=$(( $(stat -c %s "$windows") - psize ))
  strip -o "$work/launcher-stripped" "$linux"
  lstripped=$(( $(stat -c %s "$work/launcher-stripped") - psize ))
  local kib=$((640 * 1024))
  row "launcher size, Windows .exe (stripped, static) − payload" "$(awk -v s="$wsize" 'BEGIN {printf "%.1f KiB", s / 1024}')" "640 KiB" \
    "$(ratio "$wsize" "$kib")" "< 1.00" "$([ "$wsize" -lt "$kib" ] && echo PASS || echo MISS)"
  local linux_limit=$((1536 * 1024))
  row "launcher size, Linux (stripped; static: C library, C++ runtime, Brotli decoder, MD5) − payload" \
    "$(awk -v s="$lstripped" 'BEGIN {printf "%.1f KiB", s / 1024}')" "1536 KiB" \
    "$(ratio "$lstripped" "$linux_limit")" "< 1.00" "$([ "$lstripped" -lt "$linux_limit" ] && echo PASS || echo MISS)"
  {
    echo "Largest contributors to the Windows launcher (bytes in loaded sections, from its linker map):"
    map_contributors "$windows.map" | awk '{printf "  %9d  %s\n", $1, $2}'
    echo "... by archive member:"
    map_contributors "$windows.map" members | awk '{printf "  %9d  %s\n", $1, $2}'
    echo "Largest contributors to the Linux launcher (linker map):"
    map_contributors "$linux.map" | awk '{printf "  %9d  %s\n", $1, $2}'
    echo "Largest symbols of the Linux launcher (nm --size-sort -S):"
    nm --size-sort -S -C "$linux" | grep -v -i 'kelvanto_payload' | tail -n 8 | tac |
      awk 'function hex(s,   i, v) { v = 0; s = tolower(s)
             for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
             return v }
           {printf "  %9d  %s %s\n", hex($2), $3, substr($0, index($0, $4))}'
  } > "$work/launcher-size.txt"
  cat "$work/launcher-size.txt" >&2
}

