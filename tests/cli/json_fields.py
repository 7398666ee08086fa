#!/usr/bin/env python3
# Reads one JSON document from standard input with Python's own parser and
# prints each value on a line as PATH=VALUE: PATH the keys and array indexes
# joined by ".", VALUE the value as JSON (an empty object or array as {} or
# []). Anything that is not exactly one JSON document fails with exit 1.
import json
import sys


def walk(path, value):
    if isinstance(value, dict) and value:
        for key in sorted(value):
            walk(path + [key], value[key])
    elif isinstance(value, list) and value:
        for i, item in enumerate(value):
            walk(path + [str(i)], item)
    else:
        print(".".join(path) + "=" + json.dumps(value, ensure_ascii=False))


try:
    document = json.loads(sys.stdin.buffer.read().decode("utf-8"))
except ValueError as e:
    print("not JSON: %s" % e, file=sys.stderr)
    sys.exit(1)
walk([], document)
