# bench/lib/pack.sh, sourced by bench/run: the packing rows. Needs $pack, $work,
# $times, $cores and $pack_runs.

# pack_rows APP: kelvanto-pack --jobs $cores vs per-file brotli -q 11 -w 22; then the
# payload's size vs what those per-file streams and the container's framing add up to.
pack_rows() {
  local app=$1 out=$work/payload/realistic.payload
  mapfile -t rels < <(cd "$app" && find . -type f -printf '%P\n' | sort)
  local largest
  largest=$(cd "$app" && stat -c '%s %n' "${rels[@]}" | sort -k1,1nr | sed -n '1s/^[0-9]* //p')
  local brout=$work/brotli-out
  rm -f "$out"
  local r i rel t0 t1 seq big
  : > "$times/pack"; : > "$times/brotli_seq"; : > "$times/brotli_largest"
  run_packer() {
    rm -f "$out.new"
    "$pack" pack "$app" --exe noop -o "$out.new" --jobs "$cores" --quiet
  }
  run_brotli_files() {
    rm -rf "$brout"
    seq=0
    for rel in "${rels[@]}"; do
      mkdir -p "$brout/$(dirname "$rel")"
      t0=${EPOCHREALTIME/./}
      brotli -q 11 -w 22 -c "$app/$rel" > "$brout/$rel.br"
      t1=${EPOCHREALTIME/./}
      seq=$((seq + t1 - t0))
      [ "$rel" != "$largest" ] || big=$((t1 - t0))
    done
    echo "$seq" >> "$times/brotli_seq"
    echo "$big" >> "$times/brotli_largest"
  }
  say "packing: $pack_runs runs (each: kelvanto-pack, and brotli over every file)"
  for ((i = 0; i < pack_runs; i++)); do
    if ((i % 2)); then run_brotli_files; fi
    t0=${EPOCHREALTIME/./}
    run_packer
    t1=${EPOCHREALTIME/./}
    echo $((t1 - t0)) >> "$times/pack"
    if [ -f "$out" ] && ! cmp -s "$out" "$out.new"; then die "two packs of the same folder differ"; fi
    mv "$out.new" "$out"
    if ! ((i % 2)); then run_brotli_files; fi
  done
  # Both references are lower bounds on any schedule of whole files (each file is
  # one stream): no packer can beat the largest file alone, nor all the work
  # spread evenly over the cores. The row compares against the tighter of the two.
  local p s l ref which
  p=$(median pack) s=$(median brotli_seq) l=$(median brotli_largest)
  ref=$(awk -v s="$s" -v c="$cores" -v l="$l" 'BEGIN {x = s / c; printf "%.0f", (l > x) ? l : x}')
  which=$(awk -v s="$s" -v c="$cores" -v l="$l" 'BEGIN {print (l > s / c) ? "largest file alone" : "all files / " c " cores"}')
  r=$(ratio "$p" "$ref")
  row "packing, realistic ($pack_runs runs): kelvanto-pack --jobs $cores vs brotli -q 11 -w 22, $which (largest alone $(secs "$l"), all / $cores $(secs "$(awk -v s="$s" -v c="$cores" 'BEGIN {printf "%.0f", s / c}')"))" \
    "$(secs "$p")" "$(secs "$ref")" "$r" "≤ 1.15" "$(verdict "$r" 1.15)"
  say "  largest file ($largest) alone $(secs "$l"), all files one after another $(secs "$s")"

  # The container adds, per entry, two 4-byte lengths and 32 digest characters,
  # the stored path ".\" + relative path with "\"; then both magics and the exe path.
  local streams=0 framing=0 n=0 stored
  for rel in "${rels[@]}"; do
    streams=$((streams + $(stat -c %s "$brout/$rel.br")))
    stored=".\\${rel//\//\\}"
    framing=$((framing + 40 + ${#stored}))
    n=$((n + 1))
  done
  local exe='.\noop'
  local expected=$((streams + framing + 16 + ${#exe})) actual
  actual=$(stat -c %s "$out")
  row "payload size, realistic: kelvanto-pack vs per-file brotli -q 11 -w 22 + framing ($n entries)" \
    "$actual B" "$expected B" "$(ratio "$actual" "$expected")" "= 1" "$([ "$actual" -eq "$expected" ] && echo PASS || echo MISS)"
}

