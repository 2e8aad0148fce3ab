#!/usr/bin/env python3
"""Builds object-set files (docs/object-set-format.md) from their JSON sources.

    build_object_sets.py SOURCE.json OUT.bin [SOURCE.json OUT.bin ...]

A source is {"description": "...", "objects": [OBJECT, ...]}; an OBJECT has
  "kind"      the track object kind by its list name ("KART BUILD", "DASH PANEL", ...),
              or "row" with the list row number;
  "position"  [x, y, z];
  "rotation"  [x, y, z] whole angles in the host's unit (default 0, 0, 0);
  "scale"     [x, y, z] (default 1, 1, 1);
  "building"  for "KART BUILD": the building model, which the mod chooses by the
              scale's x, so this sets x to the model's row + 0.5 (no "scale" then);
  "count"     signed 8-bit (default 0): lit parts of the six-part object;
  "value"     signed 16-bit (default 0): the six-part object's hub turn.
Errors name the source file and the JSON path of the value at fault; exit 1.
"""

import errno
import json
import math
import os
import struct
import sys
import tempfile

# The rows of the track object list the mod installs: the host's thirteen
# kinds, then the mod's two.
KINDS = ["DMYOBJ", "JUMP PANEL", "DASH PANEL", "GATE", "GATE2", "KANBAN", "RESTART_OBJ", "LIGHT SW",
         "CART RING", "BALOON", "HIKOUSEN", "KAKUSI", "G RING", "KART BUILD", "KART LUMOX"]
# The building models by the row the mod selects from the scale's x.
BUILDINGS = ["model_vornbuilding", "model_overpass", "model_tinybuilding", "model_mediumbuilding",
             "model_tallbuilding", "model_longbuilding", "model_longbuilding2"]

HEADER = struct.Struct("<4sHH")
ENTRY = struct.Struct("<Bbh3i3f3f")
assert HEADER.size == 8 and ENTRY.size == 40


class SourceError(Exception):
    pass


def whole(value, path, low, high):
    if isinstance(value, bool) or not isinstance(value, int) or not low <= value <= high:
        raise SourceError(f"{path}: expected a whole number from {low} to {high}, got {json.dumps(value)}")
    return value


def triple(value, path, kind):
    if not isinstance(value, list) or len(value) != 3:
        raise SourceError(f"{path}: expected [x, y, z], got {json.dumps(value)}")
    if kind is int:
        return [whole(v, f"{path}[{i}]", -2**31, 2**31 - 1) for i, v in enumerate(value)]
    for i, v in enumerate(value):
        if isinstance(v, bool) or not isinstance(v, (int, float)) or not math.isfinite(v):
            raise SourceError(f"{path}[{i}]: expected a number, got {json.dumps(v)}")
    return [float(v) for v in value]


def entry(obj, path):
    if not isinstance(obj, dict):
        raise SourceError(f"{path}: expected an object")
    known = {"kind", "row", "position", "rotation", "scale", "building", "count", "value"}
    for key in obj:
        if key not in known:
            raise SourceError(f"{path}.{key}: unknown key, expected one of {', '.join(sorted(known))}")
    if ("kind" in obj) == ("row" in obj):
        raise SourceError(f"{path}: expected exactly one of \"kind\" and \"row\"")
    if "kind" in obj:
        if obj["kind"] not in KINDS:
            raise SourceError(f"{path}.kind: expected one of {', '.join(KINDS)}, got {json.dumps(obj['kind'])}")
        row = KINDS.index(obj["kind"])
    else:
        row = whole(obj["row"], f"{path}.row", 0, 255)
    if "position" not in obj:
        raise SourceError(f"{path}: expected a \"position\"")
    position = triple(obj["position"], f"{path}.position", float)
    rotation = triple(obj.get("rotation", [0, 0, 0]), f"{path}.rotation", int)
    scale = triple(obj.get("scale", [1, 1, 1]), f"{path}.scale", float)
    if "building" in obj:
        if row != KINDS.index("KART BUILD") or "scale" in obj:
            raise SourceError(f"{path}.building: only for \"KART BUILD\", and in place of \"scale\"")
        if obj["building"] not in BUILDINGS:
            raise SourceError(f"{path}.building: expected one of {', '.join(BUILDINGS)}, "
                              f"got {json.dumps(obj['building'])}")
        scale = [BUILDINGS.index(obj["building"]) + 0.5, 1.0, 1.0]
    count = whole(obj.get("count", 0), f"{path}.count", -128, 127)
    value = whole(obj.get("value", 0), f"{path}.value", -32768, 32767)
    return ENTRY.pack(row, count, value, *rotation, *position, *scale)


def build(source_path, out_path):
    try:
        with open(source_path, encoding="utf-8") as file:
            source = json.load(file)
    except (OSError, ValueError) as error:
        raise SourceError(str(error))
    if not isinstance(source, dict) or not isinstance(source.get("objects"), list):
        raise SourceError("$: expected an object with an \"objects\" list")
    objects = source["objects"]
    if len(objects) > 65535:
        raise SourceError("$.objects: expected at most 65535 objects")
    data = HEADER.pack(b"KOBJ", 1, len(objects))
    data += b"".join(entry(obj, f"$.objects[{i}]") for i, obj in enumerate(objects))
    write_whole(out_path, data)


def cause(error, out_path):
    """The cause of a failed write in the words the other programs use."""
    folder = os.path.dirname(out_path)
    folder = f"the folder {folder}" if folder else "the current folder"
    return {errno.ENOENT: f"{folder} does not exist", errno.ENOTDIR: f"{folder} does not exist",
            errno.EACCES: f"no right to write in {folder}", errno.EPERM: f"no right to write in {folder}",
            errno.EROFS: f"{folder} is on a disk that is read-only", errno.ENOSPC: "the disk is full",
            errno.EDQUOT: "the disk is full", errno.EISDIR: "is a folder"}.get(error.errno, error.strerror)


def write_whole(out_path, data):
    """Writes `data` to a new file beside `out_path` and renames it over the
    old one only once it is whole: a failure leaves the old file as it was.
    A link is followed: the file it names is replaced."""
    if os.path.isdir(out_path):
        raise SourceError(f"{out_path}: is a folder (expected the name of a file to write)")
    target = os.path.realpath(out_path)
    folder = os.path.dirname(target)
    try:
        descriptor, part = tempfile.mkstemp(dir=folder, prefix="." + os.path.basename(target) + ".",
                                            suffix=".part")
    except OSError as error:
        raise SourceError(f"{out_path}: cannot be written: {cause(error, out_path)}")
    try:
        with os.fdopen(descriptor, "wb") as file:
            file.write(data)
            file.flush()
            os.fsync(file.fileno())
        os.chmod(part, os.stat(target).st_mode & 0o7777 if os.path.exists(target) else 0o644)
        os.replace(part, target)
    except OSError as error:
        os.unlink(part)
        kept = "; the old file is kept as it was" if os.path.exists(out_path) else ""
        raise SourceError(f"{out_path}: cannot be written: {cause(error, out_path)}{kept}")


def same_file(first, second):
    try:
        return os.path.samefile(first, second)
    except OSError:
        return False


def main(arguments):
    if not arguments or len(arguments) % 2:
        print("usage: build_object_sets.py SOURCE.json OUT.bin [SOURCE.json OUT.bin ...]", file=sys.stderr)
        return 1
    for source, out in zip(arguments[::2], arguments[1::2]):
        if any(same_file(given, out) for given in arguments[::2]):
            print(f"{out}: is an input file (the same file, perhaps through another name or a link); "
                  "name another output file, the input is kept as it was", file=sys.stderr)
            return 1
    for source, out in zip(arguments[::2], arguments[1::2]):
        try:
            build(source, out)
        except SourceError as error:
            print(f"{source}: {error}", file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
