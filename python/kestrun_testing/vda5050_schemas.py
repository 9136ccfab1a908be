#!/usr/bin/python3
"""The published VDA 5050 2.0.0 JSON schemas, applied with their quirks handled: `schema_errors`
checks one document; run as a program (SCHEMA_DIR DATA_DIR) it checks the message fixtures.
`default_schema_dir()` is where the schemas are unless KESTRUN_CONFORMANCE_DIR says otherwise.
"""
import datetime
import json
import os
import pathlib
import re
import sys

import jsonschema

FIXTURES = {
    "order.json": "order.schema",
    "instant_actions.json": "instantActions.schema",
    "state.json": "state.schema",
    "visualization.json": "visualization.schema",
    "factsheet.json": "factsheet.json",
}

HERE = pathlib.Path(__file__).resolve().parent
# The copy installed with this package (licence included), and the source tree's own.
SCHEMA_COPIES = (HERE / "schemas" / "vda5050-2.0.0", HERE.parent.parent / "conformance" / "vda5050-2.0.0")


def default_schema_dir():
    """The folder of the published schemas: vda5050-2.0.0/ of KESTRUN_CONFORMANCE_DIR when that is
    set (it names the folder above vda5050-2.0.0/), else the copy that comes with kestrun."""
    conformance = os.environ.get("KESTRUN_CONFORMANCE_DIR")
    if conformance:
        return pathlib.Path(conformance) / "vda5050-2.0.0"
    for folder in SCHEMA_COPIES:
        if (folder / "state.schema").is_file():
            return folder
    return SCHEMA_COPIES[0]


RFC3339 = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?(Z|[+-]\d\d:\d\d)", re.IGNORECASE)


def format_checker():
    checker = jsonschema.FormatChecker()
    if "date-time" not in checker.checkers:
        # jsonschema checks date-time only with an optional module that Debian does not ship.
        @checker.checks("date-time", raises=ValueError)
        def is_date_time(text):
            if not isinstance(text, str):
                return True
            datetime.datetime.fromisoformat(text.upper())  # month, day and time in range
            return RFC3339.fullmatch(text) is not None
    return checker


def required_action_type(schema):
    """The instantActions schema requires an "actionName" that actions do not have: their name
    is "actionType", as in the order schema."""
    if isinstance(schema, dict):
        return {key: (["actionType" if name == "actionName" else name for name in value]
                      if key == "required" else required_action_type(value))
                for key, value in schema.items()}
    if isinstance(schema, list):
        return [required_action_type(item) for item in schema]
    return schema


def loose_blocks(schema, document, where=""):
    """Subschemas declared next to "properties" instead of inside it (the factsheet's blocks and
    its maxArrayLens entries), which a validator skips, each with the part of the document it
    describes."""
    if not isinstance(schema, dict) or not isinstance(document, dict):
        return
    for key, sub in schema.items():
        if key == "properties":
            for name, prop in sub.items():
                if name in document:
                    yield from loose_blocks(prop, document[name], f"{where}/{name}")
        elif isinstance(sub, dict) and "type" in sub and key in document:
            yield f"{where}/{key}", sub, document[key]
            yield from loose_blocks(sub, document[key], f"{where}/{key}")


def errors(schema, document, where, checker):
    validator = jsonschema.Draft202012Validator(schema, format_checker=checker)
    for error in validator.iter_errors(document):
        yield "/".join([where, *map(str, error.absolute_path)]) or "/", error.message


def schema_errors(schema_dir, schema_file, document):
    """Every finding of the published schema `schema_file` on `document`, as (path, message), with
    the published files' quirks handled; and the number of (sub)schemas applied."""
    with open(f"{schema_dir}/{schema_file}", encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    if schema_file == "instantActions.schema":
        schema = required_action_type(schema)
    checker = format_checker()
    parts = [("", schema, document), *loose_blocks(schema, document)]
    found = [finding for where, sub, part in parts for finding in errors(sub, part, where, checker)]
    return found, len(parts)


def main(schema_dir, data_dir):
    failures = 0
    for fixture, schema_file in FIXTURES.items():
        with open(f"{data_dir}/{fixture}", encoding="utf-8") as f:
            document = json.load(f)
        found, parts = schema_errors(schema_dir, schema_file, document)
        for path, message in found:
            print(f"{fixture}: {path}: {message} (schema {schema_file})")
        failures += len(found)
        print(f"{fixture}: checked against {schema_file} ({parts} parts)")
    print(f"{len(FIXTURES)} fixtures checked, {failures} errors")
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.exit(main(*sys.argv[1:]))
