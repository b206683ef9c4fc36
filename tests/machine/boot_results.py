"""What the boots' checks share (machine_test.sh puts this folder on their PYTHONPATH): the results
share named on their command line, read; the failures gathered, and reported at the end.
"""

import json
import os
import sys

results = sys.argv[1]
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def read(name):
    with open(os.path.join(results, name), encoding="utf-8") as f:
        return f.read()


def load(name):
    """The engine's answer the machine driver wrote: {"drives": […], "health": {id: report}}."""
    try:
        return json.loads(read(name))
    except (OSError, ValueError) as e:
        failures.append(f"{name}: {e}")
        return {"drives": [], "health": {}}


def without_times(value):
    """A report without the times it was read at, to compare two reads of the same drive."""
    if isinstance(value, dict):
        return {k: without_times(v) for k, v in value.items() if k != "time"}
    if isinstance(value, list):
        return [without_times(v) for v in value]
    return value


def finish():
    """Prints each failure; exits 1 when there is one."""
    for f in failures:
        print(f"FAIL: {f}")
    sys.exit(1 if failures else 0)
