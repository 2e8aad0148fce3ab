#!/usr/bin/env python3
"""Writes the import target's seeds of the binary formats into corpus/import:
a triangle as binary FBX (the form Blender writes) and as binary STL.  Each
file starts with the byte that makes the target name it with its extension.
Run it again after changing a seed here; the files are committed."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "import")
# The target's extension table: the first byte modulo its length picks one.
KINDS = [".obj", ".gltf", ".glb", ".ply", ".stl", ".dae", ".fbx", ".3ds", ".off", ".x"]


def fbx_property(kind, data):
    if kind == "I":
        return b"I" + struct.pack("<i", data)
    if kind == "L":
        return b"L" + struct.pack("<q", data)
    if kind == "S":
        return b"S" + struct.pack("<I", len(data)) + data
    packed = struct.pack("<%d%s" % (len(data), kind), *data)  # an array, stored uncompressed
    return kind.encode() + struct.pack("<III", len(data), 0, len(packed)) + packed


def fbx_node(offset, name, properties, children):
    """One node record of FBX 7.4: its end's offset in the file, its
    properties, then its children and the 13 zero bytes that close them."""
    body = b"".join(fbx_property(*p) for p in properties)
    nested = b""
    at = offset + 13 + len(name) + len(body)
    for child in children:
        record = fbx_node(at + len(nested), *child)
        nested += record
    if children:
        nested += bytes(13)
    end = offset + 13 + len(name) + len(body) + len(nested)
    return struct.pack("<IIIB", end, len(properties), len(body), len(name)) + name + body + nested


def fbx_file(tree, version=7400):
    out = b"Kaydara FBX Binary  \0\x1a\0" + struct.pack("<I", version)
    for node in tree:
        out += fbx_node(len(out), *node)
    return out + bytes(13)


def fbx_triangle_tree(connections=((1, 2), (2, 0))):
    """A triangle's geometry and model, and the connections given (child,
    parent) between objects: 1 the geometry, 2 the model, 0 the scene."""
    return [
        (b"FBXHeaderExtension", [], [(b"FBXHeaderVersion", [("I", 1003)], []), (b"FBXVersion", [("I", 7400)], [])]),
        (b"Objects", [], [
            (b"Geometry", [("L", 1), ("S", b"tri\0\x01Geometry"), ("S", b"Mesh")], [
                (b"Vertices", [("d", [0, 0, 0, 1, 0, 0, 0, 1, 0])], []),
                (b"PolygonVertexIndex", [("i", [0, 1, -3])], [])]),
            (b"Model", [("L", 2), ("S", b"tri\0\x01Model"), ("S", b"Mesh")], [(b"Version", [("I", 232)], [])])]),
        (b"Connections", [], [(b"C", [("S", b"OO"), ("L", child), ("L", parent)], [])
                              for child, parent in connections]),
    ]


def stl_triangle():
    facet = struct.pack("<12fH", 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0)
    return b"binary triangle".ljust(80, b" ") + struct.pack("<I", 1) + facet


def main():
    for name, kind, content in [("fbx_binary_triangle.bin", ".fbx", fbx_file(fbx_triangle_tree())),
                                ("stl_binary_triangle.bin", ".stl", stl_triangle())]:
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(bytes([KINDS.index(kind)]) + content)


if __name__ == "__main__":
    main()
