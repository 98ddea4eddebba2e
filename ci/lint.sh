#!/usr/bin/env bash
# The house style and the linter: clang-format must change nothing, and
# clang-tidy (.clang-tidy) must find nothing, in the tool's and the tests'
# sources. Needs the build's compile_commands.json.
set -euo pipefail
source "$(dirname "$0")/build.sh"
[ -f "$build/compile_commands.json" ] || cmake --preset "$preset" >/dev/null
mapfile -t sources < <(git ls-files '*.cpp' '*.hpp')
clang-format --dry-run --Werror "${sources[@]}"
echo "clang-format: ${#sources[@]} files clean"
# The Windows files are checked by the Windows build's -Werror compile;
# clang-tidy here has no Windows headers.
mapfile -t units < <(git ls-files 'app/*.cpp' 'engine/*.cpp' 'text/*.cpp' 'table/*.cpp' 'format/*.cpp' 'platform/*.cpp' 'tests/*.cpp' \
  'tests/support/*.cpp' | grep -v '_win32\.cpp$')
clang-tidy -p "$build" --quiet "${units[@]}" 2>/dev/null
echo "clang-tidy: ${#units[@]} files clean"
