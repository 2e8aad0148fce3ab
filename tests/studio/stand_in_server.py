#!/usr/bin/env python3
"""A stand-in for `kartemu studio` while the page is built: serves the page,
three.js and the studio's JSON interface from the object-set sources and the
mod's model files, with the token rules of the real server.  Its scene is
made from the sources (one draw per building, a marker per host object), not
raced: it only lets the page be worked on.

    stand_in_server.py --mod build/linux32/mod --content content --page build/linux32/share/studio
        --hvnmdl build/linux32/bin/hvnmdl --work DIR [--port N]
"""
import argparse
import hashlib
import http.server
import json
import math
import os
import secrets
import subprocess
import sys
import urllib.parse

KINDS = ["DMYOBJ", "JUMP PANEL", "DASH PANEL", "GATE", "GATE2", "KANBAN", "RESTART_OBJ", "LIGHT SW",
         "CART RING", "BALOON", "HIKOUSEN", "KAKUSI", "G RING", "KART BUILD", "KART LUMOX"]
BUILDINGS = ["model_vornbuilding", "model_overpass", "model_tinybuilding", "model_mediumbuilding",
             "model_tallbuilding", "model_longbuilding", "model_longbuilding2"]
COURSES = {1: "beginner", 2: "standard", 3: "expert"}
BACKGROUNDS = {"1A": ["bg_1a"], "1B": ["bg_1a"], "2A": ["skybox_2a", "bg_2a"], "2B": ["skybox_2a"],
               "3A": ["skybox_3a"], "3B": ["skybox_3b", "bg3b_pyramid", "bg3b_pyramid2", "bg3b_statues"]}


def turn_y(angle):
    a = angle * 2 * math.pi / 65536
    c, s = math.cos(a), math.sin(a)
    return [c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1]


def placed(pos, angle):
    m = turn_y(angle)
    m[12:15] = pos
    return m


class Studio:
    def __init__(self, args):
        self.args = args
        self.token = secrets.token_hex(16)
        self.glb = {}

    def model_path(self, slot):
        for folder in ("obj_kart_building", "bg", "obj_kart_lumox"):
            path = os.path.join(self.args.mod, "asset", folder, slot + ".hvnmdl")
            if os.path.exists(path):
                return path
        return None

    def geometry(self, slot):
        if slot not in self.glb:
            out = os.path.join(self.args.work, slot + ".glb")
            subprocess.run([self.args.hvnmdl, "export", self.model_path(slot), out], check=True,
                           stdout=subprocess.DEVNULL)
            with open(out, "rb") as f:
                self.glb[slot] = f.read()
        return self.glb[slot]

    def source_path(self, course, variant):
        return os.path.join(self.args.content, "object_sets", "VK_CART_%d%s.json" % (course, variant))

    def scene(self, course, variant):
        with open(self.source_path(course, variant)) as f:
            source = json.load(f)
        draws, markers, objects = [], [], []
        for slot in BACKGROUNDS[f"{course}{variant}"]:
            draws.append({"model": slot, "geometry": f"/api/geometry/{slot}.glb", "matrix": placed([0, 0, 0], 0),
                          "tint": None, "object": None, "background": True})
        for i, o in enumerate(source["objects"]):
            kind = o.get("kind") or KINDS[o["row"]]
            rot = o.get("rotation", [0, 0, 0])
            scale = o.get("scale", [1, 1, 1])
            slot = None
            if kind == "KART BUILD":
                slot = o.get("building") or BUILDINGS[int(math.floor(scale[0])) % 7]
                scale = [BUILDINGS.index(slot) + 0.5, 1, 1] if "building" in o else scale
            elif kind == "KART LUMOX":
                slot = "object_lumox"
            entry = {"id": i + 1, "index": i, "row": KINDS.index(kind), "kind": kind, "position": o["position"],
                     "rotation": rot, "scale": scale, "count": o.get("count", 0), "value": o.get("value", 0),
                     "building": slot if kind == "KART BUILD" else None}
            objects.append(entry)
            if slot:
                draws.append({"model": slot, "geometry": f"/api/geometry/{slot}.glb",
                              "matrix": placed(o["position"], rot[1]), "tint": None,
                              "object": i + 1, "background": False})
            else:
                markers.append({"id": i + 1, "kind": kind, "position": o["position"]})
        first = source["objects"][0]["position"] if source["objects"] else [0, 0, 0]
        return {"course": course, "variant": variant, "frame": 3,
                "camera": {"position": [first[0], first[1] + 20, first[2] - 60], "target": [first[0], first[1], first[2] + 40]},
                "draws": draws, "markers": markers, "objects": objects,
                "textures": [{"index": i, "name": n, "set": "building_obj"} for i, n in
                             enumerate(["wall", "window", "roof", "door", "sign", "glass"])],
                "pieces": {"owner": "mod", "count": 3, "list": ["0x1d", "0x01", "0x03"]},
                "note": "The road pieces are the game's; their shapes are not known here."}


def handler(studio):
    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def reply(self, status, body, kind="application/json"):
            if isinstance(body, (dict, list)):
                body = json.dumps(body).encode()
            self.send_response(status)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def route(self, method):
            url = urllib.parse.urlsplit(self.path)
            query = dict(urllib.parse.parse_qsl(url.query))
            path = url.path
            prefix = f"/s/{studio.token}/"
            if path.startswith(prefix):
                return self.static(path[len(prefix):])
            if self.headers.get("X-Studio-Token", query.get("token")) != studio.token:
                return self.reply(403, {"error": "the studio's token is missing or wrong"})
            if path == "/":
                self.send_response(302)
                self.send_header("Location", prefix)
                self.send_header("Content-Length", "0")
                return self.end_headers()
            if path == "/api/courses":
                return self.reply(200, {"courses": [
                    {"course": c, "name": n, "variants": ["A", "B"],
                     "objectSets": {v: f"VK_CART_{c}{v}" for v in "AB"}} for c, n in COURSES.items()]})
            course, variant = int(query.get("course", 1)), query.get("variant", "A")
            if path == "/api/scene":
                return self.reply(200, studio.scene(course, variant))
            if path.startswith("/api/geometry/"):
                return self.reply(200, studio.geometry(path[len("/api/geometry/"):-4]), "model/gltf-binary")
            if path == "/api/objects":
                file = studio.source_path(course, variant)
                with open(file, "rb") as f:
                    data = f.read()
                version = hashlib.sha256(data).hexdigest()[:16]
                if method == "GET":
                    return self.reply(200, {"file": file, "version": version, "source": json.loads(data)})
                body = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
                if body.get("version") != version:
                    return self.reply(409, {"error": "the file changed on disk since you loaded it; reload to see it"})
                text = json.dumps(body["source"], indent=2).encode()
                with open(file + ".tmp", "wb") as f:
                    f.write(text)
                os.replace(file + ".tmp", file)
                return self.reply(200, {"version": hashlib.sha256(text).hexdigest()[:16], "messages": []})
            if path == "/api/models":
                models = []
                for slot in BUILDINGS + ["object_lumox", "bg_1a", "skybox_2a", "bg_2a"]:
                    models.append({"slot": slot, "file": os.path.relpath(studio.model_path(slot), studio.args.mod),
                                   "triangles": 12, "bounds": {"min": [-10, 0, -10], "max": [10, 40, 10]},
                                   "textures": [0, 1], "geometry": f"/api/geometry/{slot}.glb"})
                return self.reply(200, {"models": models})
            if path.startswith("/api/models/") and method == "POST":
                self.rfile.read(int(self.headers["Content-Length"]))
                return self.reply(200, {"warnings": ["stand-in: nothing was imported"]})
            return self.reply(404, {"error": "no such path: " + path})

        def static(self, path):
            file = os.path.join(studio.args.page, path or "index.html")
            if ".." in path or not os.path.isfile(file):
                return self.reply(404, {"error": "no such file"})
            kind = {"html": "text/html", "js": "text/javascript", "css": "text/css"}.get(file.rsplit(".", 1)[-1],
                                                                                      "application/octet-stream")
            with open(file, "rb") as f:
                return self.reply(200, f.read(), kind)

        def do_GET(self):
            self.route("GET")

        def do_PUT(self):
            self.route("PUT")

        def do_POST(self):
            self.route("POST")

    return Handler


def main():
    parser = argparse.ArgumentParser()
    for name in ("mod", "content", "page", "hvnmdl", "work"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    studio = Studio(args)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), handler(studio))
    print(f"Studio: http://127.0.0.1:{server.server_address[1]}/?token={studio.token}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
