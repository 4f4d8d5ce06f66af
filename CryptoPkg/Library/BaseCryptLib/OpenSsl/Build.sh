#!/bin/sh
# The build step of a configured OpenSSL tree, run in it: the generated headers, then libcrypto
# alone. It takes as many jobs as CMake's own build (4 unless CMAKE_BUILD_PARALLEL_LEVEL says).
set -eu
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-4}
make -j"$jobs" build_generated
make -j"$jobs" libcrypto.a
