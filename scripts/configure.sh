#!/bin/bash
# Configures a build tree once: scripts/configure.sh DIR [cmake options...].
# Ninja is used when it is installed, ccache when it is installed. A tree
# configured earlier with another generator is made again from scratch,
# since CMake cannot switch the generator of an existing tree.
set -euo pipefail
dir=$1
shift
generator="Unix Makefiles"
if command -v ninja >/dev/null 2>&1; then
  generator=Ninja
fi
if [ -f "$dir/CMakeCache.txt" ]; then
  current=$(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$dir/CMakeCache.txt")
  if [ "$current" = "$generator" ]; then
    exit 0
  fi
  echo "$dir was configured for $current: configuring it again for $generator (a full build)" >&2
  rm -rf "$dir"
fi
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$dir" -G "$generator" "${launcher[@]}" "$@" >/dev/null
