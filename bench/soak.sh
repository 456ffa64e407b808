#!/usr/bin/env bash
# The soak, run by hand: moves SIZE bytes each way through a pseudo-terminal, through the engine
# and through the component, compares every byte and watches the memory.
#
#   bench/soak.sh [SIZE] [plain] [asan] [tsan] [valgrind]
#
# SIZE is bytes each way, or a count with K, M or G after it (default 1G). Without a mode it runs
# them all:
#   plain     the optimised build in build/; the memory must stay steady after the first minute
#   asan      AddressSanitizer, UBSan and LeakSanitizer in build-asan/ (ASAN_SIZE, default SIZE)
#   tsan      ThreadSanitizer in build-tsan/ (TSAN_SIZE, default 64M: it runs some ten times slower)
#   valgrind  memcheck on the optimised build (VALGRIND_SIZE, default 16M)
# A summary of every run follows the figures; the exit code is 0 only when every run passed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

size=1G
modes=()
for arg in "$@"; do
  case "$arg" in
    plain | asan | tsan | valgrind) modes+=("$arg") ;;
    *) size="$arg" ;;
  esac
done
[ ${#modes[@]} -gt 0 ] || modes=(plain asan tsan valgrind)
asan_size="${ASAN_SIZE:-$size}"
tsan_size="${TSAN_SIZE:-64M}"
valgrind_size="${VALGRIND_SIZE:-16M}"
programs=(bench_engine_soak bench_component_soak)
sanitizers="-fsanitize=address,undefined -fno-sanitize-recover=all"

export QT_QPA_PLATFORM=offscreen
summary=()
failed=0

# Configures the folder when it has no build yet, then builds only the soak programs.
build() {
  local dir="$1"
  shift
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  fi
  cmake --build "$dir" --target "${programs[@]}"
}

# run LABEL COMMAND...: runs one soak and records its outcome for the summary.
run() {
  local label="$1"
  shift
  echo
  echo "== $label: $*"
  local status=0
  "$@" || status=$?
  if [ "$status" -eq 0 ]; then
    summary+=("passed  $label")
  else
    summary+=("FAILED  $label (exit code $status)")
    failed=1
  fi
}

"$root/scripts/install-deps"

for mode in "${modes[@]}"; do
  case "$mode" in
    plain)
      build "$root/build"
      for p in "${programs[@]}"; do
        run "plain $p $size" "$root/build/bench/$p" "$size"
      done
      ;;
    asan)
      build "$root/build-asan" "-DCMAKE_CXX_FLAGS=$sanitizers" \
        "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined"
      for p in "${programs[@]}"; do
        # The sanitizer's quarantine holds freed memory on purpose: its size says nothing here.
        run "asan $p $asan_size" env ASAN_OPTIONS=detect_leaks=1:halt_on_error=1 \
          UBSAN_OPTIONS=print_stacktrace=1 "$root/build-asan/bench/$p" "$asan_size" \
          --no-memory-check
      done
      ;;
    tsan)
      build "$root/build-tsan" -DCMAKE_CXX_FLAGS=-fsanitize=thread \
        -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread
      for p in "${programs[@]}"; do
        run "tsan $p $tsan_size" env TSAN_OPTIONS=halt_on_error=1 \
          "$root/build-tsan/bench/$p" "$tsan_size" --no-memory-check
      done
      ;;
    valgrind)
      if ! command -v valgrind >/dev/null; then
        sudo=""
        [ "$(id -u)" -eq 0 ] || sudo="sudo"
        $sudo apt-get update -qq
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq valgrind
      fi
      build "$root/build"
      for p in "${programs[@]}"; do
        run "valgrind $p $valgrind_size" valgrind --error-exitcode=1 --leak-check=full \
          "$root/build/bench/$p" "$valgrind_size" --no-memory-check
      done
      ;;
  esac
done

echo
echo "== summary"
printf '  %s\n' "${summary[@]}"
exit "$failed"
