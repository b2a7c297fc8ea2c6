#!/usr/bin/env bash
# Builds the libFuzzer target for the v3i / v3m reader (with AddressSanitizer and
# UndefinedBehaviorSanitizer) and its seed corpus. Not part of the CMake build or of CI.
#   fuzz/build.sh [output dir]          (default: build/fuzz)
#   build/fuzz/fuzz_v3 -dict=fuzz/v3.dict -max_total_time=600 build/fuzz/corpus build/fuzz/seeds
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build/fuzz}

missing=()
command -v clang++ >/dev/null || missing+=(clang)
dpkg-query -W -f='${Status}' libclang-rt-14-dev 2>/dev/null | grep -q "install ok installed" || missing+=(libclang-rt-14-dev)
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

sources=("$root/volume_io/v3_formats.cpp" "$root/volume_io/v3_stream.cpp" "$root/volume_io/memory_budget.cpp"
         "$root/imaging/pixel_format.cpp" "$root/imaging/memory.cpp")
mkdir -p "$out/seeds" "$out/corpus"
flags=(-std=c++17 -g -O1 -I"$root" -fno-sanitize-recover=undefined)
clang++ "${flags[@]}" -fsanitize=fuzzer,address,undefined "$root/fuzz/fuzz_v3.cpp" "${sources[@]}" -o "$out/fuzz_v3"
clang++ "${flags[@]}" -fsanitize=address,undefined "$root/fuzz/v3_seeds.cpp" "${sources[@]}" -o "$out/v3_seeds"
"$out/v3_seeds" "$out/seeds"
echo "built $out/fuzz_v3; seeds in $out/seeds"
