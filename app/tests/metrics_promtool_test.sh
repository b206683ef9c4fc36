#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The alert rules and the Grafana dashboard through promtool, on what the metrics mode prints for
# the demo, and the rules on timelines of its own runs (metrics_timelines.py, beside SCRIPT), each
# at the minute its timeline sets on the clock CLOCK_LIBRARY gives it:
#   metrics_promtool_test.sh EXECUTABLE PYTHON SCRIPT PROMTOOL RULES_FOLDER DASHBOARD CLOCK_LIBRARY
set -u
exe=$1
python=$2
script=$3
promtool=$4
rules=$5
dashboard=$6
clock=$7

if [ ! -x "$promtool" ]; then
    echo "FAIL: no promtool (Debian's prometheus package; scripts/setup.sh installs it)"
    exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home"
env -i PATH=/usr/bin:/bin HOME="$work/home" QT_QPA_PLATFORM=none-such HALVORA_FIXTURE=demo \
    HALVORA_DATA_DIR="$work/no data" "$exe" --metrics >"$work/demo.prom" || {
    echo "FAIL: the demo's metrics: exit $?"
    exit 1
}
status=0
"$python" "$script" "$promtool" "$work/demo.prom" "$rules" "$dashboard" "$work" || status=1
mkdir "$work/timelines"
"$python" "$(dirname "$script")/metrics_timelines.py" "$exe" "$clock" "$promtool" "$rules/halvora.rules.yml" \
    "$work/timelines" || status=1
[ "$status" -eq 0 ] && echo "ok"
exit "$status"
