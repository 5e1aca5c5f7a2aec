#!/usr/bin/env bash
# Builds the system and its tests for ARM Linux with Debian's cross
# toolchains and runs them under qemu:
#   armv6       32-bit hard-float, everything for the ARMv6+VFP baseline
#               (generic kernels only), under qemu-arm
#   armv7-neon  the same plus magvector, the ARMv7-A NEON flavor, which the
#               dispatcher binds on qemu's default processor (NEON + VFPv4)
#   aarch64     64-bit ARMv8-A with magvector64, the AArch64 NEON flavor,
#               under qemu-aarch64
# For each: the whole CTest suite (posverify and the end-to-end tests of the
# real programs included, under qemu) and a further end-to-end decode by the
# ARM skyloom of a generated sky in the three input formats: the ARM
# skyloom-siggen writes the UC8 recording; where the host build's generator
# (build/default, which tools/run-tests.sh builds first) writes the very same
# bytes, it writes the SC16 and SC16Q11 ones (the sky's noise takes the ARM
# generator half a minute of emulation per format; the suite's own
# end-to-end tests run the ARM generator in every format).
#   tools/run-arm-tests.sh [armv6|armv7-neon|aarch64]...   (default: all three)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)

configs=("$@")
[ ${#configs[@]} -eq 0 ] && configs=(armv6 armv7-neon aarch64)

# Decodes synthesized recordings with the ARM skyloom and checks the result
# against the generator's ground truth: every reply sent without overlap
# comes out, and nothing comes out that was not sent.
end_to_end() {
  local build=$1 work=$1/arm-e2e
  rm -rf "$work" && mkdir -p "$work"
  local sky=(--busy-sky 20 --duration 5 --seed 7)
  local generator=("${emulator[@]}" "$build/tools/skyloom-siggen")
  "${generator[@]}" "${sky[@]}" --format uc8 --output "$work/sky_uc8.bin" --truth "$work/truth_uc8.txt"
  local host=$root/build/default/tools/skyloom-siggen
  if [ -x "$host" ] && "$host" "${sky[@]}" --format uc8 --output "$work/host_uc8.bin" --truth "$work/host_truth_uc8.txt" &&
     cmp -s "$work/sky_uc8.bin" "$work/host_uc8.bin" && cmp -s "$work/truth_uc8.txt" "$work/host_truth_uc8.txt"; then
    echo "  the host generator writes the ARM generator's UC8 sky byte for byte: it writes the other formats"
    generator=("$host")
  else
    echo "  no host generator writing the ARM generator's UC8 sky: the ARM generator writes every format"
  fi
  local format
  for format in uc8 sc16 sc16q11; do
    if [ "$format" != uc8 ]; then
      "${generator[@]}" "${sky[@]}" --format "$format" --output "$work/sky_$format.bin" --truth "$work/truth_$format.txt"
    fi
    if ! "${emulator[@]}" "$build/receiver/skyloom" --ifile "$work/sky_$format.bin" --iformat "$format" \
         --output raw --stats >"$work/raw_$format.txt" 2>"$work/stats_$format.txt"; then
      echo "run-arm-tests: skyloom failed on the $format recording:" >&2
      cat "$work/stats_$format.txt" >&2
      return 1
    fi
    grep "overlap=0" "$work/truth_$format.txt" | sed -n 's/.* hex=\([0-9A-F]*\).*/*\1;/p' | sort -u \
      >"$work/want_$format.txt"
    grep -o "hex=[0-9A-F]*" "$work/truth_$format.txt" | sed 's/hex=\(.*\)/*\1;/' | sort -u >"$work/sent_$format.txt"
    sort -u "$work/raw_$format.txt" >"$work/got_$format.txt"
    local missing false_reports
    missing=$(comm -23 "$work/want_$format.txt" "$work/got_$format.txt" | wc -l)
    false_reports=$(comm -13 "$work/sent_$format.txt" "$work/got_$format.txt" | wc -l)
    local want_count
    want_count=$(wc -l <"$work/want_$format.txt")
    echo "  $format: $(wc -l <"$work/raw_$format.txt") messages decoded; $missing of $want_count clean replies missing;" \
         "$false_reports false reports"
    if [ "$want_count" -lt 100 ] || [ "$missing" -ne 0 ] || [ "$false_reports" -ne 0 ]; then
      echo "run-arm-tests: end-to-end decode of the $format recording is wrong (see $work)" >&2
      return 1
    fi
  done
}

for config in "${configs[@]}"; do
  case $config in
    armv6) triplet=arm-linux-gnueabihf qemu=qemu-arm ;;
    armv7-neon) triplet=arm-linux-gnueabihf qemu=qemu-arm ;;
    aarch64) triplet=aarch64-linux-gnu qemu=qemu-aarch64 ;;
    *) echo "run-arm-tests: unknown configuration '$config' (armv6, armv7-neon or aarch64)" >&2; exit 2 ;;
  esac
  for tool in "$triplet-g++" "$qemu"; do
    if ! command -v "$tool" >/dev/null; then
      echo "run-arm-tests: $tool not found (Debian packages g++-$triplet and qemu-user;" \
           "tools/install-deps.sh installs them)" >&2
      exit 1
    fi
  done
  emulator=("$qemu" -L "/usr/$triplet")
  build=$root/build/arm-$config
  echo "=== ARM $config build ($qemu) ==="
  # The preset of the same name (CMakePresets.json): no device libraries
  # for the target here, so the device sources are left out.
  cmake --preset "$config" >/dev/null
  cmake --build --preset "$config" -j "$jobs"

  # The whole suite, including the tests that start skyloom, skyloom-siggen
  # or posverify: those run them through qemu as well. The presets leave out
  # (and do not build) the tests of the operating system's side, not the
  # processor's (Stop, Repeatable, NetE2E, ServiceProgram: signals, sockets,
  # throttled runs, the service program), which run in the host and sanitizer
  # builds, and the
  # long whole-program decodes of synthesized skies, which take minutes each
  # under emulation: end_to_end below decodes a sky in every input format
  # with the ARM programs instead.
  ctest --preset "$config" -j "$jobs"
  echo "--- kernels bound by the ARM skyloom"
  "${emulator[@]}" "$build/receiver/skyloom" --list-kernels
  echo "--- end-to-end decode by the ARM skyloom"
  end_to_end "$build"
done
echo "ARM test suites passed."
