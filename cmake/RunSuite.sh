# SPDX-License-Identifier: GPL-3.0-or-later
# Runs one GoogleTest suite for CTest: sh RunSuite.sh <program> <arguments…>
#
# A program's status alone can hide a suite: a test that calls exit(0) ends the run as passed,
# with every test after it unrun, and exit(77) after a failure shows the suite as skipped.
# GoogleTest removes the file named by TEST_PREMATURE_EXIT_FILE when its tests reach their end;
# made here before the program starts, a file still there means they never did (a test ended the
# program, it crashed, or its main never ran its tests), and the suite fails whatever the status.
# In the suite's build folder (CTest's working folder for it), where one a time limit's kill leaves
# behind goes with the build.
marker=$(mktemp "$PWD/.suite-running.XXXXXX") || exit 1
trap 'rm -f "$marker"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
TEST_PREMATURE_EXIT_FILE=$marker "$@"
status=$?
if [ -e "$marker" ]; then
  echo "${1##*/} ended before its tests did (status $status): a test ended the program, or it crashed" >&2
  if [ "$status" -eq 0 ] || [ "$status" -eq 77 ]; then
    exit 1
  fi
fi
exit "$status"
