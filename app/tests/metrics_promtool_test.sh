#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The alert rules and the Grafana dashboard through promtool, on what the metrics mode prints for
# the demo:
#   metrics_promtool_test.sh EXECUTABLE PYTHON SCRIPT PROMTOOL RULES_FOLDER DASHBOARD
set -u
exe=$1
python=$2
script=$3
promtool=$4
rules=$5
dashboard=$6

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
"$python" "$script" "$promtool" "$work/demo.prom" "$rules" "$dashboard" "$work" || exit 1
echo "ok"
