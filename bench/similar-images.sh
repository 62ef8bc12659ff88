#!/usr/bin/env bash
# The similar-images benchmark, start to end: installs findimagedupes (a
# benchmark-only tool, never needed by the tests), builds the benchmark in
# Release, makes the photo set once and times SimilarImagesScanner against
# findimagedupes on it.
#
#   bench/similar-images.sh [SET] [FILES] [RUNS]
#
# SET defaults to build/bench/photos (about 2,000 photos, about 4 GB).
set -euo pipefail
cd "$(dirname "$0")/.."

set_dir=${1:-build/bench/photos}
files=${2:-2000}
runs=${3:-3}

if ! command -v findimagedupes >/dev/null 2>&1; then
  SUDO=
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends findimagedupes
fi

cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DDRAVELYN_BUILD_TESTS=OFF -DDRAVELYN_BUILD_BENCH=ON >/dev/null
cmake --build build/bench --target dravelyn-bench-make-photos dravelyn-bench-similar

if [ ! -d "$set_dir" ]; then
  build/bench/bench/dravelyn-bench-make-photos "$set_dir" "$files"
fi
build/bench/bench/dravelyn-bench-similar "$set_dir" "$runs"
