# What the end-to-end benchmark scripts share; sourced from the repository
# root.

# Each tool must be on PATH (scripts/setup.sh installs them all).
require_tools() {
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/setup.sh" >&2; exit 2; }
  done
}

# The binary measured: $QUENDALINE, or build/quendaline, built first.
measured_binary() {
  if [ -z "${QUENDALINE:-}" ]; then
    cmake --build build --target quendaline >/dev/null
  fi
  realpath "${QUENDALINE:-$(pwd)/build/quendaline}"
}
