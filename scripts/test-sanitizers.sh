#!/usr/bin/env bash
# Builds build-asan/ with g++, AddressSanitizer (leaks included) and
# UndefinedBehaviorSanitizer, then runs every test there through CTest. Any
# report of either sanitizer fails the test that caused it.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-asan
sanitizers="-fsanitize=address,undefined -fno-sanitize-recover=undefined"
# _GLIBCXX_ASSERTIONS adds bounds checks to the standard containers; it does
# not change their layout, so the uninstrumented libraries still fit.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=g++ \
  -DCMAKE_CXX_FLAGS="$sanitizers -fno-omit-frame-pointer -D_GLIBCXX_ASSERTIONS" \
  -DCMAKE_EXE_LINKER_FLAGS="$sanitizers" \
  -DQUENDALINE_BUILD_BENCHMARKS=OFF >/dev/null

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
