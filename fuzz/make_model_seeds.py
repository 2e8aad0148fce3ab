#!/usr/bin/env python3
"""Writes the model target's seed files into corpus/model: small files of the
three formats that reach every part of the reader (shared records, links to
nodes already walked, counted arrays, attribute lists, every chunk kind).
Run it again after changing a seed here; the files are committed."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "model")
MAGIC = {"basic": b"KTRMDL\x00\x03", "chunk": b"HVNMDL\x00\x03", "meshlist": b"HVNBMDL\x03"}


class File:
    def __init__(self, fmt):
        self.b = bytearray(MAGIC[fmt] + bytes(8))

    def here(self):
        return len(self.b)

    def u8(self, v):
        self.b += struct.pack("<B", v)

    def u16(self, v):
        self.b += struct.pack("<H", v & 0xFFFF)

    def u32(self, v):
        at = self.here()
        self.b += struct.pack("<I", v & 0xFFFFFFFF)
        return at

    def zeros(self, n):
        at = self.here()
        self.b += bytes(n)
        return at

    def put32(self, at, v):
        self.b[at:at + 4] = struct.pack("<I", v & 0xFFFFFFFF)

    def node(self, model=0, child=0, sibling=0):
        at = self.u32(1)
        self.u32(model)
        self.b += struct.pack("<3f3i3f", 1.0, 2.0, 3.0, 0, 16384, 0, 1.0, 1.0, 1.0)
        self.u32(child)
        self.u32(sibling)
        return at

    def end_data(self, root):
        self.put32(8, root)
        self.put32(12, self.here())

    def chunk(self, code, data):
        self.b += code + struct.pack("<I", len(data)) + data

    def end(self):
        self.b += b"END\x00"


def names_chunk(names, pairs_of=None):
    """Fields (or label pairs) first, then the strings; positions from the data start."""
    count = len(names)
    field = 8 if pairs_of is not None else 4
    table = bytearray()
    strings = bytearray()
    start = count * field + field
    for i, name in enumerate(names):
        if pairs_of is not None:
            table += struct.pack("<I", pairs_of[i])
        table += struct.pack("<I", start + len(strings))
        strings += name + b"\x00"
    table += b"\xff" * field
    return bytes(table + strings)


def basic():
    f = File("basic")
    geometry = f.zeros(32)
    mesh_sets = f.here()
    for _ in range(2):
        f.u32(7)
        for _ in range(5):
            f.u32(geometry)
    model = f.here()
    f.u32(geometry); f.u32(geometry); f.u32(0); f.u32(mesh_sets); f.u32(geometry); f.u16(2); f.u16(0)
    second = f.here()  # shares the mesh-set array with fewer entries
    f.u32(0); f.u32(0); f.u32(0); f.u32(mesh_sets); f.u32(0); f.u16(1); f.u16(0)
    leaf = f.node(model=second)
    child = f.node(model=model, sibling=leaf)
    root = f.node(model=model, child=child)
    f.end_data(root)
    f.chunk(b"LABL", names_chunk([b"root", b"leaf"], pairs_of=[root, leaf]))
    f.chunk(b"AUTH", b"seed\x00")
    f.end()
    return f.b


def chunk_single():
    f = File("chunk")
    vertices = f.zeros(16)
    model = f.here()
    f.u32(vertices); f.u32(0)
    root = f.node(model=model)
    f.end_data(root)
    f.chunk(b"ANIM", names_chunk([b"idle", b"spin"]))
    f.chunk(b"MORF", names_chunk([b"smile"]))
    f.chunk(b"TOOL", b"hand\x00")
    f.chunk(b"DESC", b"one node\x00")
    f.chunk(b"XTRA", b"12345")
    f.end()
    return f.b


def chunk_back_link():
    f = File("chunk")
    model = f.here()
    f.u32(0); f.u32(0)
    a = f.node(model=model)
    b = f.node(model=model, sibling=a)  # back to a node already walked
    f.put32(a + 48, b)
    root = f.node(child=a)
    f.end_data(root)  # no chunk list at all
    return f.b


def meshlist():
    f = File("meshlist")
    data = f.zeros(16)
    attributes = f.here()
    for kind in (1, 2):
        f.u8(kind); f.zeros(7); f.u32(data); f.u32(0)
    f.u8(0xFF); f.zeros(15)
    meshes = f.here()
    for _ in range(3):
        f.u32(data); f.u32(0); f.u32(data); f.u32(0)
    model = f.here()
    f.u32(attributes); f.u32(0); f.u32(meshes); f.u32(meshes); f.u16(3); f.u16(0xFFFF)
    root = f.node(model=model)
    f.end_data(root)
    f.chunk(b"LABL", names_chunk([b"body"], pairs_of=[model]))
    f.end()
    return f.b


def odd_values():
    """Floats and names that each output writes its own way: NaN, infinities,
    -0, the smallest subnormal, whole numbers beyond 2^24, escapes, control
    bytes, 2-, 3- and 4-byte UTF-8 and bytes that are not UTF-8."""
    f = File("chunk")
    vertices = f.zeros(16)
    model = f.here()
    f.u32(vertices); f.u32(0)
    floats = [(float("nan"), float("inf"), float("-inf")), (-0.0, 1e-45, 3.4e38), (16777216.0, 16777218.0, 33554432.0),
              (123456.0, -7.0, 0.1), (1e7, 100000.0, -2.5e-8)]
    nodes = []
    sibling = 0
    for position in reversed(floats):
        at = f.u32(0x80000001)
        f.u32(model)
        f.b += struct.pack("<3f3i3f", *position, -2147483648, 2147483647, -1, *reversed(position))
        f.u32(0)
        f.u32(sibling)
        sibling = at
        nodes.append(at)
    root = f.node(child=sibling)
    f.end_data(root)
    names = [b"tab\tform\x0cback\x08line\ncr\rbell\x07", b'quote" slash\\ del\x7f',
             "\u00e9\u20ac\U0001f600".encode(), b"\x80\xff not utf-8", b"c1 \xc2\x85 control"]
    f.chunk(b"LABL", names_chunk(names, pairs_of=list(reversed(nodes))))
    f.chunk(b"ANIM", names_chunk([b"plain", b"\xe9t\xe9"]))
    f.chunk(b"AUTH", b"\xc3\x28\x00")
    f.end()
    return f.b


def main():
    os.makedirs(OUT, exist_ok=True)
    seeds = {"basic_shared_mesh_sets.hvnmdl": basic(), "chunk_single_node.hvnmdl": chunk_single(),
             "chunk_sibling_back_link.hvnmdl": chunk_back_link(),
             "meshlist_attributes_and_meshes.hvnmdl": meshlist(), "chunk_odd_values.hvnmdl": odd_values()}
    # Kept from a finding: the mod refuses it for its point array offset, the
    # emulator's asset index takes it.
    outside = bytearray(seeds["basic_shared_mesh_sets.hvnmdl"])
    outside[0x63] = 0xBF
    seeds["basic_geometry_offset_outside.hvnmdl"] = bytes(outside)
    for name, data in seeds.items():
        with open(os.path.join(OUT, name), "wb") as out:
            out.write(data)


if __name__ == "__main__":
    main()
