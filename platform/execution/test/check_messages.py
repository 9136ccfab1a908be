#!/usr/bin/python3
"""Checks the messages a vehicle wrote against the published VDA 5050 schemas.

Usage: check_messages.py SCHEMA_DIR MESSAGES_FILE
Each line of MESSAGES_FILE is a topic, a tab and the message's JSON text. Only the topics a
vehicle writes are checked; every finding is printed and the exit status is 1 if there was any.
"""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "python"))
from kestrun_testing.vda5050_schemas import schema_errors  # noqa: E402

SCHEMAS = {
    "state": "state.schema",
    "visualization": "visualization.schema",
    "connection": "connection.schema",
    "factsheet": "factsheet.json",
}


def main(schema_dir, messages_file):
    failures = 0
    checked = 0
    # Read as bytes: what others sent (and is not checked) may be anything, even text that is not UTF-8.
    with open(messages_file, "rb") as f:
        for number, line in enumerate(f, 1):
            topic, _, raw = line.rstrip(b"\n").partition(b"\t")
            topic = topic.decode("utf-8", errors="replace")
            schema_file = SCHEMAS.get(topic.rsplit("/", 1)[-1])
            if schema_file is None:
                continue
            checked += 1
            try:
                text = raw.decode("utf-8")
            except UnicodeDecodeError as error:
                failures += 1
                print(f"line {number} ({topic}): not UTF-8: {error}")
                continue
            found, _ = schema_errors(schema_dir, schema_file, json.loads(text))
            for path, message in found:
                failures += 1
                print(f"line {number} ({topic}): {path}: {message}\n  {text[:2000]}")
    print(f"{checked} messages checked, {failures} findings")
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.exit(main(*sys.argv[1:]))
