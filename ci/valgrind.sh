#!/usr/bin/env bash
# Runs the end-to-end suite with every run of the tool under valgrind's
# memcheck; any error or leak fails the run. The multi-gigabyte input is left
# to the native runs.
set -euo pipefail
source "$(dirname "$0")/build.sh"
ensure_built tests/qel32_cli_tests
QEL32_WRAPPER="valgrind -q --leak-check=full --error-exitcode=99" \
  "$build/tests/qel32_cli_tests" --gtest_filter=-CliLarge.*
