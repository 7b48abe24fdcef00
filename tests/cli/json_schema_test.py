#!/usr/bin/env python3
"""Runs every verb of quarnell-cli that reports with --json on the built-in
lab (a flash that fails part-way included) and validates what it prints on
standard output against the schema kept in docs/."""
import json
import os
import subprocess
import sys
import tempfile

import jsonschema

cli, schema_path = sys.argv[1], sys.argv[2]
with open(schema_path, encoding="utf-8") as f:
    schema = json.load(f)
jsonschema.Draft202012Validator.check_schema(schema)
defs = schema["$defs"]


def verb_schema(name):
    # The whole schema, narrowed to one verb's definition.
    return {"$defs": defs, "type": "array", "items": {"$ref": "#/$defs/" + name}}


work = tempfile.mkdtemp(prefix="quarnell-schema-")
image = os.path.join(work, "fw.bin")
with open(image, "wb") as f:
    f.write(b"LAB FIRMWARE 2.00" + bytes(65536 - 17))
lab = os.path.join(work, "lab.json")
with open(lab, "w", encoding="utf-8") as f:
    json.dump({"ports": [{"port": 0, "buses": [{"devices": [
        {"target_id": t, "type": 12, "vendor": "QUANTEV", "product": "QTV7300", "controller": {"firmware": "OLD"},
         **({"faults": [{"command": "VENDOR_COMMAND", "sub_operation": "VENDOR_DOWNLOAD_BLOCK", "block": 2,
                         "sense_key": 4, "asc": "0x44"}]} if t == 1 else {})}
        for t in range(3)]}]}]}, f)

runs = [
    ("devices", ["--lab", "--json", "devices"], "adapter"),
    ("list", ["--lab", "--json", "list"], "controller"),
    ("flash", ["--lab", "--json", "flash", image, "--controller", "1,2"], "run"),
    ("partial flash", ["--lab-file", lab, "--json", "flash", image, "--controller", "1,2,3"], "run"),
    ("reset", ["--lab", "--json", "--history", os.path.join(work, "h.sqlite"), "reset", "--controller", "1,2",
               "--yes"], "run"),
    ("partial flash, recorded", ["--lab-file", lab, "--json", "--history", os.path.join(work, "h.sqlite"), "flash",
                                 image, "--controller", "1,2,3"], "run"),
    ("update", ["--lab", "--json", "update", image, "--controller", "1,2", "--yes"], "update"),
    ("update refused by the device", ["--lab-file", lab, "--json", "update", image, "--controller", "2", "--yes",
                                      "--wait", "1"], "update"),
    ("rehearsed update", ["--lab", "--json", "update", image, "--controller", "1", "--dry-run"], "update"),
    ("declined update", ["--lab", "--json", "update", image, "--controller", "1"], "update"),
    ("declined reset", ["--lab", "--json", "reset", "--controller", "1"], "run"),
    ("history", ["--json", "--history", os.path.join(work, "h.sqlite"), "history"], "history_row"),
]
failed = 0
for name, args, definition in runs:
    done = subprocess.run([cli] + args, capture_output=True, text=True, stdin=subprocess.DEVNULL)
    try:
        output = json.loads(done.stdout)
        jsonschema.validate(output, verb_schema(definition))
        jsonschema.validate(output, schema)
        print(f"ok: {name} (exit {done.returncode}, {len(output)} entries)")
    except (ValueError, jsonschema.ValidationError) as e:
        failed += 1
        print(f"FAIL: {name}: {e}\nstdout:\n{done.stdout}\nstderr:\n{done.stderr}")
sys.exit(1 if failed else 0)
