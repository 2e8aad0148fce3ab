"""Writes the Blender fixtures of the importer's tests: one small scene (a
textured tower scaled to 8 m and turned 30 degrees, a mirrored wing below it,
a camera and a light) exported in every format Blender 3.4 writes with its
default settings, and facts.json with what Blender reports of it.

    blender -b --factory-startup --python-exit-code 1 --python tests/tools/blender/make_fixtures.py

The files are committed as data; run this again only to make them anew.
"""
import json
import math
import os
import struct
import zlib

import bpy
import mathutils

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "fixtures")
TEXTURE = "shcity128_21"  # a name of the building texture set


def png(path, size=4):
    rows = b"".join(b"\x00" + bytes([200, 120, 40, 255]) * size for _ in range(size))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def scene():
    bpy.ops.wm.read_factory_settings(use_empty=False)
    for name in ("Cube",):
        bpy.data.objects.remove(bpy.data.objects[name])
    png(os.path.join(OUT, TEXTURE + ".png"))
    image = bpy.data.images.load(os.path.join(OUT, TEXTURE + ".png"))
    image.name = TEXTURE

    wall = bpy.data.materials.new("Wall")
    wall.use_nodes = True
    shader = wall.node_tree.nodes["Principled BSDF"]
    node = wall.node_tree.nodes.new("ShaderNodeTexImage")
    node.image = image
    wall.node_tree.links.new(node.outputs["Color"], shader.inputs["Base Color"])

    roof = bpy.data.materials.new("Roof")
    roof.use_nodes = True
    # Linear factors, as Blender keeps them: display colour #E17A59.
    roof.node_tree.nodes["Principled BSDF"].inputs["Base Color"].default_value = (0.75, 0.195, 0.1, 1.0)
    roof.diffuse_color = (0.75, 0.195, 0.1, 1.0)

    bpy.ops.mesh.primitive_cube_add(size=2, location=(0, 0, 4))
    tower = bpy.context.active_object
    tower.name = "Tower"
    tower.data.name = "TowerMesh"
    tower.scale = (1, 1, 4)
    tower.rotation_euler = (0, 0, math.radians(30))
    tower.data.materials.append(wall)

    bpy.ops.mesh.primitive_cone_add(vertices=6, radius1=1, depth=1, location=(0, 0, 0))
    wing = bpy.context.active_object
    wing.name = "Wing"
    wing.data.name = "WingMesh"
    wing.data.materials.append(roof)
    wing.parent = tower
    # A mirror: Blender keeps it as a negative scale.
    wing.matrix_parent_inverse = mathutils.Matrix.Identity(4)
    wing.location = (3, 0, 0)
    wing.scale = (-1, 1, 0.25)
    bpy.context.view_layer.update()


def facts():
    depsgraph = bpy.context.evaluated_depsgraph_get()
    objects = {}
    lo = [math.inf] * 3
    hi = [-math.inf] * 3
    triangles = 0
    for obj in bpy.context.scene.objects:
        entry = {"parent": obj.parent.name if obj.parent else None, "type": obj.type}
        if obj.type == "MESH":
            mesh = obj.evaluated_get(depsgraph).to_mesh()
            mesh.calc_loop_triangles()
            entry["triangles"] = len(mesh.loop_triangles)
            triangles += len(mesh.loop_triangles)
            for v in mesh.vertices:
                w = obj.matrix_world @ v.co
                for i in range(3):
                    lo[i] = min(lo[i], w[i])
                    hi[i] = max(hi[i], w[i])
            entry["textures"] = sorted({n.image.name for m in obj.data.materials if m and m.use_nodes
                                        for n in m.node_tree.nodes if n.type == "TEX_IMAGE" and n.image})
            obj.evaluated_get(depsgraph).to_mesh_clear()
        objects[obj.name] = entry
    # The host's axes are glTF's: Blender's z up is y, its -y (front) is z.
    return {"blender": bpy.app.version_string, "objects": objects, "triangles": triangles,
            "bounds_yup": {"min": [round(lo[0], 4), round(lo[2], 4), round(-hi[1], 4)],
                           "max": [round(hi[0], 4), round(hi[2], 4), round(-lo[1], 4)]}}


def export():
    written = {}
    def attempt(name, call):
        try:
            call(os.path.join(OUT, name))
            written[name] = "written"
        except Exception as e:  # an exporter this build of Blender lacks
            written[name] = "not written: %s" % e
    attempt("scene.glb", lambda p: bpy.ops.export_scene.gltf(filepath=p, export_format="GLB"))
    attempt("scene.gltf", lambda p: bpy.ops.export_scene.gltf(filepath=p, export_format="GLTF_SEPARATE"))
    attempt("scene.obj", lambda p: bpy.ops.wm.obj_export(filepath=p))
    attempt("scene.fbx", lambda p: bpy.ops.export_scene.fbx(filepath=p))
    attempt("scene.dae", lambda p: bpy.ops.wm.collada_export(filepath=p))
    attempt("scene.stl", lambda p: bpy.ops.export_mesh.stl(filepath=p))
    attempt("scene.ply", lambda p: bpy.ops.export_mesh.ply(filepath=p))
    return written


os.makedirs(OUT, exist_ok=True)
scene()
result = facts()
result["exports"] = export()
with open(os.path.join(OUT, "facts.json"), "w") as f:
    json.dump(result, f, indent=1, sort_keys=True)
    f.write("\n")
