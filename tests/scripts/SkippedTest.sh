#!/bin/sh
# scripts/skipped against what ctest really writes: a small project of its
# own whose tests skip as ours do (exit 77 for a whole test, GoogleTest's
# skip lines inside a test that passes), run through ctest --output-junit.
# Every skip must be listed with its reason; a test that ran, a case that
# passed and the one skip expected by design must not be.
set -eu
top=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(skips NONE)
enable_testing()
add_test(NAME whole COMMAND sh -c "echo 'getting ready' >&2; echo 'no namespace here (unshare: Operation not permitted)' >&2; exit 77")
set_tests_properties(whole PROPERTIES SKIP_RETURN_CODE 77)
add_test(NAME ran COMMAND sh -c "echo '[ RUN      ] A.Passes'; echo '[       OK ] A.Passes (0 ms)'")
add_test(NAME cases COMMAND sh -c "printf '%s\n' '[ RUN      ] B.NeedsAUser' 'x.cpp:3: Skipped' 'no user other than root <uid 65534> & no namespace' '[  SKIPPED ] B.NeedsAUser (0 ms)' '[ RUN      ] B.Passes' '[       OK ] B.Passes (1 ms)' '[ RUN      ] B.ByDesign' 'x.cpp:9: Skipped' 'the vptr check of UndefinedBehaviorSanitizer needs free descriptors' '[  SKIPPED ] B.ByDesign (0 ms)' '[  SKIPPED ] 2 tests, listed below:' '[  SKIPPED ] B.NeedsAUser' '[  SKIPPED ] B.ByDesign'")
CMAKE

cmake -S "$work" -B "$work/build" >/dev/null
(cd "$work/build" && ctest --output-junit "$work/junit.xml" --test-output-size-passed 4194304 >/dev/null)
"$top/scripts/skipped" "$work/junit.xml" >"$work/got"

cat >"$work/want" <<'WANT'
whole: no namespace here (unshare: Operation not permitted)
cases: B.NeedsAUser: no user other than root <uid 65534> & no namespace
WANT
if ! cmp -s "$work/want" "$work/got"; then
  echo "scripts/skipped listed:"; cat "$work/got"
  echo "expected:"; cat "$work/want"
  exit 1
fi
