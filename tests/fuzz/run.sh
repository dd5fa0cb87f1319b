#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time.
#   bash tests/fuzz/run.sh [seconds per target, default 60] [target ...]
# Each target starts from its seed corpus (tests/fuzz/corpus/<target>) and keeps what it finds
# in build-fuzz/corpus/<target>; a crashing input lands in build-fuzz/crashes/<target>/ and the
# script fails. A crash found this way becomes a regular test in tests/unit or tests/integration.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(config manifest command_arguments api_answer bridge_message)

bash scripts/install-deps.sh clang-19 libclang-rt-19-dev

build=build-fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 -DCORVANE_FUZZ=ON \
  -DCORVANE_SHELL_BACKEND=none >/dev/null
cmake --build "$build" --target "${targets[@]/#/fuzz_}"

status=0
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target" crashes="$build/crashes/$target/"
  mkdir -p "$corpus" "$crashes"
  echo "== fuzz_$target for ${seconds}s"
  if ! "$build/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -dict=tests/fuzz/json.dict -artifact_prefix="$crashes" -print_final_stats=1 \
      "$corpus" "tests/fuzz/corpus/$target" 2>"$build/fuzz_$target.log"; then
    status=1
    tail -30 "$build/fuzz_$target.log"
  fi
  grep -E '^stat::(number_of_executed_units|peak_rss_mb|new_units_added)' "$build/fuzz_$target.log" || true
done
exit $status
