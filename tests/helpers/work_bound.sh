# SPDX-License-Identifier: GPL-3.0-or-later
# Bounds on the programs a test script drives, counted in the work they do rather than the wall
# clock (what test_helpers/work_bound.hpp is to the C++ tests). Sourced; then
#
#   work_bound SECONDS                 sets `within` to the words that run a command so bounded
#   "${within[@]}" COMMAND [ARG...]     runs it (an external command: it may follow env or a wrapper)
#   work_stopped STATUS NAME           prints why the bound stopped it, if it did; else fails
#   work_ended STATUS NAME             prints that, or the exit status, for a failure
#
# The command may use SECONDS of its own processor time (user and system, all its threads); past
# that the kernel stops it (SIGXCPU, status 152). A busy machine gives it less of a processor, so it
# takes longer and is never stopped for that; one that spins is. One that idles for ever uses
# nothing: it is stopped after ten times SECONDS of the wall clock (status 124), as long as its
# allowance takes at a tenth of a processor.
work_bound() {
    work_seconds=$1
    within=(timeout -k 5 $((10 * $1)) prlimit --cpu="$1": --)
}

work_stopped() {
    case $1 in
    152) echo "$2 was stopped having used its $work_seconds s of processor time: it spins" ;;
    124 | 137) echo "$2 was stopped after $((10 * work_seconds)) s of the wall clock without using its" \
        "$work_seconds s of processor time: it hangs idle" ;;
    *) return 1 ;;
    esac
}

work_ended() {
    work_stopped "$1" "$2" || echo "exit $1"
}
