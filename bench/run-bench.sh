#!/bin/sh
# Builds bench_icmp (Release) and runs it inside a network namespace of its
# own. Arguments go to bench_icmp: [--count N] [--rounds R].
#
# The build folder is $VANTREL_BENCH_BUILD, by default build-bench/ in the checkout.
set -e
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${VANTREL_BENCH_BUILD:-$repo/build-bench}
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVANTREL_GUI=OFF -DVANTREL_TESTS=ON >/dev/null
cmake --build "$build" --target bench_icmp >/dev/null
exec "$repo/scripts/netns-run" "$build/bench/bench_icmp" "$@"
