#!/usr/bin/env bash
# Builds and runs the whole suite: plain, ASan+UBSan, TSan, then the fuzz corpora.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
jobs=$(nproc)
# Most tests wait on sockets and servers, not on a core: two at a time a
# core, sixteen at most.
test_jobs=$((jobs * 2))
if [ "$test_jobs" -gt 16 ]; then test_jobs=16; fi
export QT_QPA_PLATFORM=offscreen
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp ${TSAN_OPTIONS:-}"
export ASAN_OPTIONS="detect_leaks=1 ${ASAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp ${LSAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1 ${UBSAN_OPTIONS:-}"

suite() {
  local dir=$1; shift
  echo "=== $dir"
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  (cd "$dir" && ctest --output-on-failure -j"$test_jobs" --timeout 600)
}

suite build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo
suite build-asan -DCMAKE_BUILD_TYPE=Debug -DQELVO_SANITIZE=address
suite build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQELVO_SANITIZE=thread

echo "=== fuzz corpora"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQELVO_FUZZ=ON >/dev/null
cmake --build build-fuzz -j"$jobs"
# Each target gets its seconds of a core of its own: $jobs run at once, their
# output shown in order, any failure failing the run.
fuzz_out=$(mktemp -d)
fuzz_one() {
  local name=$1 work
  work=$(mktemp -d)
  [ -d "fuzz/corpus/$name" ] && cp -r "fuzz/corpus/$name/." "$work/"
  local rc=0
  build-fuzz/"$name" -max_total_time=5 -timeout=10 -print_final_stats=0 "$work" >"$fuzz_out/$name.log" 2>&1 || rc=$?
  echo "$rc" >"$fuzz_out/$name.rc"
  rm -rf "$work"
}
names=()
for src in fuzz/fuzz_*.cpp; do
  [ -e "$src" ] || continue
  name=$(basename "$src" .cpp); name=${name#fuzz_}
  names+=("$name")
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  fuzz_one "$name" &
done
wait
failed=0
for name in "${names[@]}"; do
  echo "--- $name"
  tail -n 3 "$fuzz_out/$name.log"
  [ "$(cat "$fuzz_out/$name.rc")" = 0 ] || failed=1
done
rm -rf "$fuzz_out"
[ "$failed" = 0 ]
echo "All suites passed."
