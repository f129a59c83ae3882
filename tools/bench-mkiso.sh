#!/usr/bin/env bash
# Benchmark (not a test): how fast the program writes an ISO image with
# "-mkiso:" and how much memory it takes, against xorriso and a plain copy.
#
# Usage: bash tools/bench-mkiso.sh [ROUNDS]        (default 5 rounds)
#
# Runs tools/demo.sh first (release program and sample core image in build/,
# SV_DEMO_BUILD_DIR chooses another folder), then makes in build/bench/ about
# 500 MB of extra files: 25 random files of 20 MB and 200 small ones (1 to
# 100 KiB) in nested folders. Each round runs, in an order that turns by one
# every round:
#   program  wine svmediacreator.exe -mkiso:<image>,Z:\...\extra
#            (the sample core with the extra files added at the root)
#   xorriso  xorriso -as mkisofs -J -R of the same tree (the core image's
#            files and the extra files, at the root)
#   cat      cat of the same files into one file
# Each time runs from the start of the command to the end of a sync of its
# output file, so that no contender is timed without its writes; input files
# are read from the page cache after the first round. Peak memory is the
# highest VmHWM (peak resident set) seen in /proc, polled every 0.1 s, of
# the process that runs the command: for the program the Windows process
# itself (the Wine process whose first argument is the program, not the
# wine starter script). The poller runs beside the command; the time ends
# when the command has ended and its output is synced. A last run of the
# program on the core alone shows whether its memory grows with the image.
# Prints a Markdown table: median time, spread (fastest to slowest), rate
# of the median, median relative to cat, peak memory.
set -euo pipefail

rounds=${1:-5}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${SV_DEMO_BUILD_DIR:-$root/build}
bench=$build/bench
folder=$build/demo/full
mkdir -p "$bench"

echo "bench: building the program and the sample core (tools/demo.sh, log in $bench/demo.log)"
if ! SV_DEMO_BUILD_DIR=$build bash "$root/tools/demo.sh" >"$bench/demo.log" 2>&1; then
  tail -20 "$bench/demo.log" >&2
  echo "bench: tools/demo.sh failed" >&2
  exit 1
fi
# shellcheck source=tools/wine-mode.sh
source "$root/tools/wine-mode.sh"
sv_wine_use bench "$root" "$build"
# shellcheck source=tools/wine-env.sh
source "$root/tools/wine-env.sh"
sv_wine_prefix "$build/wineprefix-demo"

extra=$bench/extra
if [ ! -f "$extra/.complete" ]; then
  echo "bench: making the extra files in $extra"
  rm -rf "$extra"
  mkdir -p "$extra/big"
  for i in $(seq -w 1 25); do
    head -c $((20 * 1024 * 1024)) /dev/urandom >"$extra/big/random$i.bin"
  done
  python3 - "$extra" <<'PY'
import os, random, sys
base = sys.argv[1]
rng = random.Random(794)
n = 0
for a in range(8):
    for b in range(5):
        d = os.path.join(base, f"tree{a}", f"level{b}", "files")
        os.makedirs(d, exist_ok=True)
        for c in range(5):
            with open(os.path.join(d, f"small{n:03d}.dat"), "wb") as f:
                f.write(rng.randbytes(rng.randint(1024, 100 * 1024)))
            n += 1
assert n == 200
PY
  touch "$extra/.complete"
fi
core=$bench/core
if [ ! -d "$core" ] || [ "$core" -ot "$folder/zlincore.iso" ]; then
  rm -rf "$core"
  osirrox -indev "$folder/zlincore.iso" -extract / "$core" >/dev/null 2>&1
  chmod -R u+w "$core"
fi
# The files cat copies: the same tree, in a fixed order.
mapfile -t all_files < <(find "$core" "$extra" -type f ! -name .complete | sort)
input_bytes=$(cat "${all_files[@]}" | wc -c)

out=$bench/out
mkdir -p "$out"
windows_path() { local p=$1; echo "Z:${p//\//\\}"; }

# peak_kib PID MATCH: polls every 0.1 s while PID runs and prints the highest
# VmHWM in KiB seen of PID itself (MATCH empty) or of the process whose first
# argument ends in MATCH (searched until found, then followed alone). Runs
# beside the command, so the time measured does not wait for a poll.
peak_kib() {
  python3 - "$1" "$2" <<'PY'
import os, sys, time
pid, match = int(sys.argv[1]), sys.argv[2]

def alive(p):
    try:
        os.kill(p, 0)
        return True
    except OSError:
        return False

def hwm(p):
    try:
        with open(f"/proc/{p}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0

def find():
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                with open(f"/proc/{name}/cmdline", "rb") as f:
                    arg0 = f.read().split(b"\0")[0].decode(errors="replace")
            except OSError:
                continue
            if arg0.endswith(match):
                return int(name)
    return None

peak, target = 0, None if match else pid
while alive(pid):
    if target is None:
        target = find()
    if target is not None:
        peak = max(peak, hwm(target))
    time.sleep(0.1)
print(peak)
PY
}

# measure NAME OUTPUT MATCH COMMAND...: one timed run; appends
# "NAME seconds peak-KiB output-bytes status" to $results.
results=$bench/results.txt
: >"$results"
measure() {
  local name=$1 output=$2 match=$3 start end status=0 pid poller
  shift 3
  rm -f "$output"
  start=$(date +%s.%N)
  "$@" </dev/null >/dev/null 2>&1 &
  pid=$!
  peak_kib "$pid" "$match" >"$bench/peak.txt" &
  poller=$!
  wait "$pid" || status=$?
  [ -f "$output" ] && sync "$output"
  end=$(date +%s.%N)
  wait "$poller"
  echo "$name $(awk "BEGIN { print $end - $start }") $(cat "$bench/peak.txt")" \
       "$(stat -c %s "$output" 2>/dev/null || echo 0) $status" >>"$results"
  rm -f "$output"
}

run_program() {
  cd "$folder" && exec wine ./svmediacreator.exe "-mkiso:$1"
}
run_cat() {
  exec cat "${all_files[@]}" >"$1"
}
contender() {
  case $1 in
    program)
      measure program "$out/program.iso" svmediacreator.exe \
        run_program "$(windows_path "$out/program.iso"),$(windows_path "$extra")" ;;
    xorriso)
      measure xorriso "$out/xorriso.iso" "" \
        xorriso -as mkisofs -J -R -quiet -o "$out/xorriso.iso" "$core" "$extra" ;;
    cat)
      measure cat "$out/cat.bin" "" run_cat "$out/cat.bin" ;;
  esac
}

# One server for the whole run, so no program run pays for starting it.
wineserver -p >/dev/null 2>&1 || true
wine cmd /c exit >/dev/null 2>&1 </dev/null || true
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT

contenders=(program xorriso cat)
for ((r = 0; r < rounds; r++)); do
  order=()
  for ((i = 0; i < 3; i++)); do order+=("${contenders[$(((r + i) % 3))]}"); done
  echo "bench: round $((r + 1)) of $rounds: ${order[*]}"
  for c in "${order[@]}"; do contender "$c"; done
done
echo "bench: the program on the core alone"
measure program-core "$out/core.iso" svmediacreator.exe \
  run_program "$(windows_path "$out/core.iso")"

python3 - "$results" "$input_bytes" "$rounds" <<'PY'
import statistics, sys
path, input_bytes, rounds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
runs = {}
for line in open(path):
    name, seconds, peak, size, status = line.split()
    runs.setdefault(name, []).append((float(seconds), int(peak), int(size), int(status)))
failed = [(n, r) for n, rs in runs.items() for r in rs if r[3] != 0 or r[2] == 0]
labels = {
    "program": "`svmediacreator.exe -mkiso:` (core + extra files)",
    "xorriso": "`xorriso -as mkisofs -J -R` (same tree)",
    "cat": "`cat` of the same files",
    "program-core": "`svmediacreator.exe -mkiso:` (core alone, 1 run)",
}
cat_median = statistics.median(s for s, *_ in runs["cat"])
print(f"\n{input_bytes / 2**20:.0f} MiB of input files, {rounds} rounds, "
      "times to the end of a sync of the output:\n")
print("| run | median s | spread s (min - max) | MiB/s | vs. cat | output MiB "
      "| peak memory MiB |")
print("| --- | ---: | ---: | ---: | ---: | ---: | ---: |")
for name in ("program", "xorriso", "cat", "program-core"):
    rs = runs.get(name, [])
    if not rs:
        continue
    times = [s for s, *_ in rs]
    med = statistics.median(times)
    size = max(r[2] for r in rs)
    peak = max(r[1] for r in rs)
    peak_text = f"{peak / 1024:.1f}" if peak else "-"
    print(f"| {labels[name]} | {med:.2f} | {min(times):.2f} - {max(times):.2f} | "
          f"{size / 2**20 / med:.0f} | {med / cat_median:.2f}x | {size / 2**20:.0f} "
          f"| {peak_text} |")
if failed:
    print("\nfailed runs (exit code or no output):", failed)
    sys.exit(1)
PY
