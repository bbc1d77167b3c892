#!/usr/bin/env bash
# Builds the fuzz targets as libFuzzer programs (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) in build/fuzz and runs each for SECONDS (default 60), one after
# another, on a copy of its saved corpus. Prints executions per second and any crash file.
# Inputs worth keeping are copied into fuzz/corpus/<target>/ by hand (minimise them first:
# build/fuzz/fuzz/<target> -minimize_crash=1 FILE, or -merge=1 into the corpus folder).
#
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(fuzz_api_reply fuzz_wg_config fuzz_driver_output fuzz_service_request fuzz_request_head)
fi
case "$seconds" in
  '' | *[!0-9]*) echo "SECONDS must be a whole number, got '$seconds'" >&2; exit 2 ;;
esac

bash scripts/install-deps.sh
# libFuzzer comes with clang's runtime libraries.
if ! command -v clang++ >/dev/null ||
  ! dpkg-query -W -f='${Status}' libclang-rt-14-dev 2>/dev/null | grep -q 'install ok installed'; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
  fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q
  $sudo apt-get install -y -q --no-install-recommends clang libclang-rt-14-dev
fi

build=build/fuzz
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
echo "== configure and build ($build)"
# Debug keeps Q_ASSERT and the project's own checks; -O1 keeps the runs fast.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
  -DCMAKE_CXX_COMPILER=clang++ -DVELMORA_FUZZ=ON \
  -DVELMORA_BUILD_TESTS=OFF -DVELMORA_BUILD_BENCHMARKS=OFF "${launcher[@]}"
cmake --build "$build" -j2 --target "${targets[@]}"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:symbolize=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

status=0
summary=()
for target in "${targets[@]}"; do
  program="$PWD/$build/fuzz/$target"
  work="$build/fuzz-runs/$target"
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/artifacts"
  # The saved corpus stays as it is; new inputs grow in the copy.
  cp -r "fuzz/corpus/$target/." "$work/corpus/"
  echo "== $target: ${seconds}s"
  set +e
  "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="$work/artifacts/" "$work/corpus" \
    >"$work/log.txt" 2>&1
  rc=$?
  set -e
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/log.txt" | grep -o '[0-9]*$' || true)
  rate=$(grep -o 'exec/s: [0-9]*' "$work/log.txt" | tail -n 1 | grep -o '[0-9]*$' || true)
  cov=$(grep -o 'cov: [0-9]*' "$work/log.txt" | tail -n 1 | grep -o '[0-9]*$' || true)
  crashes=$(find "$work/artifacts" -type f | sort)
  line="$target: ${execs:-?} runs, ${rate:-?} exec/s, coverage ${cov:-?}, exit $rc"
  if [ -n "$crashes" ]; then
    status=1
    line+=$'\n'"  crash files:"$'\n'"$(printf '    %s\n' "$crashes")"
    tail -n 60 "$work/log.txt"
  elif [ "$rc" -ne 0 ]; then
    status=1
    tail -n 60 "$work/log.txt"
  fi
  summary+=("$line")
  echo "$line"
done

echo "== summary (logs and grown corpora in $build/fuzz-runs/)"
printf '%s\n' "${summary[@]}"
exit "$status"
