#!/bin/sh
# Re-records the bench signature: runs "bench" (no arguments: default network,
# one thread, 16 MiB) with the built engine and writes its "Nodes searched"
# total into README.md's "Bench signature: N" line. Run it in the commit that
# changes the search.
#   tools/record_bench_signature.sh [build directory, default build]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
engine="$build/quoravel"
[ -x "$engine" ] || { echo "no engine at $engine: build it first" >&2; exit 1; }
nodes=$("$engine" bench 2>&1 >/dev/null | sed -n 's/^Nodes searched  : \([0-9][0-9]*\)$/\1/p')
[ -n "$nodes" ] || { echo "bench gave no node total" >&2; exit 1; }
grep -q '^Bench signature: [0-9]*$' "$root/README.md" || { echo "README.md has no signature line" >&2; exit 1; }
sed -i "s/^Bench signature: [0-9]*\$/Bench signature: $nodes/" "$root/README.md"
echo "Bench signature: $nodes"
