#!/usr/bin/env bash
# Runs every test through CTest and prints CTest's summary.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build build
ctest --test-dir build --output-on-failure -j "$(nproc)"
