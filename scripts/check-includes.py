#!/usr/bin/env python3
"""Checks that every project include points down the layers and that no
headers include each other in a loop. Exits 1 and names each fault."""
import os
import re
import sys

root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))

# Which folders a folder's files may include, besides their own.
below = {
    "os": set(),
    "passthrough": {"os"},
    "discovery": {"passthrough", "os"},
    "controller": {"discovery", "passthrough", "os"},
    "diagnostics": {"discovery", "passthrough", "os"},
    "platform/common": {"passthrough", "os"},
    "platform/lab": {"platform/common", "passthrough", "os"},
    "platform/linux": {"platform/common", "passthrough", "os"},
    "platform/windows": {"platform/common", "passthrough", "os"},
    "platform/replay": {"platform/common", "passthrough", "os"},
}
# os/ (the system's services) is below everything.
devices = {"passthrough", "discovery", "controller", "diagnostics", "os"}
platforms = {"platform/common", "platform/lab", "platform/linux", "platform/windows", "platform/replay"}
# The jobs and the dialog's logic work on the device layers alone.
below["app"] = set(devices)
# The run history records the jobs.
below["history"] = devices | {"app"}
# The copy of a machine reads it through the port layer and writes it in
# the lab file's terms (the DOS names as both backends compare them); it
# never reaches a backend itself.
below["snapshot"] = devices | {"platform/common"}
# Start-up chooses, opens and keeps the backend: the one room that reaches
# the backends.
below["startup"] = devices | platforms
# The faces reach a backend only through start-up.
faces = devices | {"app", "history", "snapshot", "startup"}
below["app/qt"] = set(faces)
below["cli"] = set(faces)
below["app/win32"] = set(faces)
# The Windows dialog calls the system from one unit alone, whose header
# names none of the system's types: the system's headers make macros of
# names the dialog logic uses for its own (MB_OK, IDOK, MessageBox...).
win32_system_unit = "app/win32/win32_window.cpp"
system_include = re.compile(r'^\s*#\s*include\s+<([^>]+)>', re.M)

include = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)

# The system's headers make macros of the names the port layer gives its own
# constants (ERROR_*, GENERIC_*, IOCTL_*...). A unit that includes <windows.h>
# includes none of the layer's headers, but for the one unit that compares
# the two.
windows_headers = {"windows.h", "winioctl.h", "ntddscsi.h", "bcrypt.h", "shlobj.h", "shellapi.h"}
layer_names = {"passthrough/port_types.h", "passthrough/port_errors.h", "passthrough/port_control_codes.h",
               "passthrough/port_backend.h", "passthrough/port_layer.h"}
meeting_place = "platform/windows/sdk_agreement.cpp"


def folder_of(path):
    for f in sorted(below, key=len, reverse=True):
        if path.startswith(f + "/"):
            return f
    return None


faults = []
graph = {}
for f in below:
    d = os.path.join(root, f)
    if not os.path.isdir(d):  # a tree that lacks a folder has nothing there to check
        continue
    for name in sorted(os.listdir(d)):
        if not name.endswith((".h", ".cpp")):
            continue
        rel = f + "/" + name
        with open(os.path.join(d, name), encoding="utf-8") as src:
            text = src.read()
        targets = include.findall(text)
        if f == "app/win32" and rel != win32_system_unit and "windows.h" in system_include.findall(text):
            faults.append(f"{rel} includes <windows.h>: only {win32_system_unit} calls the system")
        if windows_headers & set(system_include.findall(text)) and rel != meeting_place:
            for t in targets:
                if t in layer_names:
                    faults.append(f"{rel} includes {t} beside the system's headers: call the system from a "
                                  "unit of its own")
        graph[rel] = [t for t in targets if t.endswith(".h")]
        for t in targets:
            to = folder_of(t)
            if to is None or to == f:
                continue
            if to not in below[f]:
                faults.append(f"{rel} includes {t}: {f}/ may not include {to}/")

# Loops among headers.
state = {}


def visit(node, stack):
    state[node] = "open"
    for nxt in graph.get(node, []):
        if state.get(nxt) == "open":
            faults.append("include loop: " + " -> ".join(stack[stack.index(nxt):] + [nxt]))
        elif nxt not in state:
            visit(nxt, stack + [nxt])
    state[node] = "done"


for h in sorted(graph):
    if h.endswith(".h") and h not in state:
        visit(h, [h])

for fault in faults:
    print(fault)
print(f"{len(graph)} files checked, {len(faults)} faults")
sys.exit(1 if faults else 0)
