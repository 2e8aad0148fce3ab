"""kartemu studio, the course studio's server: it answers on 127.0.0.1 only,
refuses every request without its token, never serves a file outside the
folders it serves, checks every parameter, bounds what it reads, saves an
object set by the builder's rules (whole, the previous file kept, stale
versions refused) and races the course again; and it keeps answering through
clients that hang up, a thousand requests and two clients at once.

Each test class starts one server on copies of the staged mod folder and of
the content sources, with a small page folder of its own.
Environment: as for kartemu.py (KARTEMU, KARTMOD_LIBRARY), and HVNMDL on Linux.
"""
import http.client
import json
import os
import shutil
import socket
import struct
import subprocess
import tempfile
import threading
import time
import unittest

from kartemu import COMMAND, STAGED_MOD, WINE

SOURCE_CONTENT = os.path.join(os.path.dirname(__file__), "..", "..", "content")
HVNMDL = os.environ.get("HVNMDL", "")
ENTRY = struct.Struct("<Bbh3i3f3f")


class Server:
    """A running `kartemu studio`, with its address and token."""

    def __init__(self, scratch):
        self.scratch = scratch
        self.mod = os.path.join(scratch, "mod")
        self.content = os.path.join(scratch, "content")
        self.page = os.path.join(scratch, "page")
        shutil.copytree(STAGED_MOD, self.mod)
        shutil.copytree(os.path.join(SOURCE_CONTENT, "object_sets"), os.path.join(self.content, "object_sets"))
        os.makedirs(os.path.join(self.page, "sub"))
        for name, text in (("index.html", "<!doctype html><title>studio</title>"), ("sub/ok.js", "export {};")):
            with open(os.path.join(self.page, name), "w") as file:
                file.write(text)
        with open(os.path.join(scratch, "secret.txt"), "w") as file:
            file.write("not to be served")
        self.log = open(os.path.join(scratch, "server.log"), "w+b")
        self.process = subprocess.Popen(COMMAND + ["studio", "--mod", self.mod, "--content", self.content,
                                                   "--page", self.page, "--port", "0"],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=self.log)
        line = self.process.stdout.readline().decode().strip()
        prefix = "Studio: http://127.0.0.1:"
        if not line.startswith(prefix):
            self.stop()
            raise AssertionError(f"the studio printed {line!r}")
        port, token = line[len(prefix):].split("/?token=")
        self.port, self.token = int(port), token

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()
        self.log.close()

    def request(self, method, path, body=None, token=True, headers=None, connection=None):
        """Status and body (JSON when it is JSON) of one request; `path` is sent as written."""
        own = connection is None
        connection = connection or http.client.HTTPConnection("127.0.0.1", self.port, timeout=120)
        sent = dict(headers or {})
        if token:
            sent["X-Studio-Token"] = self.token
        connection.request(method, path, body=body, headers=sent)
        response = connection.getresponse()
        data = response.read()
        if own:
            connection.close()
        if response.getheader("Content-Type", "").startswith("application/json"):
            return response.status, json.loads(data)
        return response.status, data

    def objects(self, course=1, variant="A"):
        status, body = self.request("GET", f"/api/objects?course={course}&variant={variant}")
        assert status == 200, body
        return body

    def save(self, version, source, course=1, variant="A"):
        return self.request("PUT", f"/api/objects?course={course}&variant={variant}",
                            body=json.dumps({"version": version, "source": source}))


class StudioCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="studio_")
        cls.server = Server(cls.scratch)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.scratch)


class Safety(StudioCase):
    def test_every_request_without_the_token_is_refused(self):
        s = self.server
        wrong = ("0" if s.token[0] != "0" else "1") + s.token[1:]
        requests = [("GET", "/"), ("GET", "/?token=" + wrong), ("GET", f"/s/{wrong}/index.html"),
                    ("GET", f"/s/{s.token[:-1]}/index.html"), ("GET", "/s//index.html"), ("GET", "/api/courses"),
                    ("GET", "/api/scene?course=1&variant=A"), ("GET", "/api/objects?course=1&variant=A"),
                    ("PUT", "/api/objects?course=1&variant=A"), ("GET", "/api/models"),
                    ("POST", "/api/models/bg_1a?name=a.obj"), ("GET", "/no/such/thing"),
                    ("GET", "/api/courses?token=")]
        for method, path in requests:
            for headers in ({}, {"X-Studio-Token": wrong}, {"X-Studio-Token": ""}):
                with self.subTest(method=method, path=path, headers=headers):
                    status, body = s.request(method, path, body=b"{}" if method != "GET" else None, token=False,
                                             headers=headers)
                    self.assertEqual(status, 403)
                    self.assertIn("token", body["error"])
        # Each way of giving it is taken.
        self.assertEqual(s.request("GET", "/api/courses?token=" + s.token, token=False)[0], 200)
        self.assertEqual(s.request("GET", "/api/courses")[0], 200)
        self.assertEqual(s.request("GET", f"/s/{s.token}/sub/ok.js", token=False), (200, b"export {};"))
        connection = http.client.HTTPConnection("127.0.0.1", s.port, timeout=60)
        connection.request("GET", "/?token=" + s.token)
        response = connection.getresponse()
        response.read()
        self.assertEqual((response.status, response.getheader("Location")), (302, f"/s/{s.token}/"))
        connection.close()

    def test_the_token_is_new_at_every_start(self):
        other = Server(tempfile.mkdtemp(prefix="studio_second_"))
        try:
            self.assertNotEqual(other.token, self.server.token)
            self.assertRegex(other.token, "^[0-9a-f]{32}$")
            self.assertNotEqual(other.port, self.server.port)
        finally:
            other.stop()
            shutil.rmtree(other.scratch)

    def test_it_listens_on_127_0_0_1_only(self):
        for address, family in (("127.0.0.2", socket.AF_INET), ("::1", socket.AF_INET6)):
            with self.subTest(address=address):
                with socket.socket(family, socket.SOCK_STREAM) as probe:
                    probe.settimeout(5)
                    self.assertNotEqual(probe.connect_ex((address, self.server.port)), 0)
        if not WINE:
            # The kernel's own account of the listening socket.
            port = f"{self.server.port:04X}"
            with open("/proc/net/tcp") as table:
                listening = [line.split()[1] for line in table if line.split()[3] == "0A"]
            self.assertIn(f"0100007F:{port}", listening)
            self.assertNotIn(f"00000000:{port}", listening)

    def test_no_path_leaves_the_page_folder(self):
        s = self.server
        page = s.page
        os.symlink(os.path.join(s.scratch, "secret.txt"), os.path.join(page, "escape.txt"))
        os.symlink(s.scratch, os.path.join(page, "outside"))
        os.symlink(os.path.join(page, "sub", "ok.js"), os.path.join(page, "inside.js"))
        refused = ["../secret.txt", "sub/../../secret.txt", "%2e%2e/secret.txt", "..%2fsecret.txt",
                   "..%5csecret.txt", "sub%2f..%2f..%2fsecret.txt", "sub%5c..%5c..%5csecret.txt", "..\\secret.txt",
                   "/" + os.path.join(s.scratch, "secret.txt").lstrip("/"), "C:/Windows/win.ini", "C:secret.txt",
                   "Z:%5ctmp%5csecret.txt", "index.html%00.js", "index.html::$DATA", "index.html.", "index.html%20",
                   "CON", "nul", "NUL.txt", "sub/AUX.js", "COM1", "lpt9.html", "CONIN$", "escape.txt",
                   "outside/secret.txt", "%", "%zz", "sub/%2", "nothere.html"]
        for path in refused:
            with self.subTest(path=path):
                status, body = s.request("GET", f"/s/{s.token}/{path}")
                self.assertEqual(status, 404, body)
                self.assertNotIn(b"not to be served", json.dumps(body).encode())
        served = [("", b"<!doctype html><title>studio</title>"), ("sub/ok.js", b"export {};"),
                  ("sub/", None), ("inside.js", None if WINE else b"export {};"), ("sub%2Fok.js", None)]
        for path, expected in served:
            with self.subTest(path=path):
                status, body = s.request("GET", f"/s/{s.token}/{path}")
                if expected is None:
                    self.assertIn(status, (200, 404))
                else:
                    self.assertEqual((status, body), (200, expected))

    def test_every_parameter_is_checked(self):
        s = self.server
        for query in ("", "course=1", "variant=A", "course=0&variant=A", "course=4&variant=A", "course=01&variant=A",
                      "course=1%20&variant=A", "course=-1&variant=A", "course=1&variant=C", "course=1&variant=a",
                      "course=1&variant=AB", "course=1&course=2&variant=A", "course=1&variant=A&colour=red"):
            for path in ("/api/scene", "/api/objects"):
                with self.subTest(path=path, query=query):
                    status, body = s.request("GET", f"{path}?{query}")
                    self.assertEqual(status, 400, body)
                    self.assertTrue(body["error"], body)
        # A form body is no place for the address's parameters.
        status, body = s.request("GET", "/api/scene", body=b"course=1&variant=A",
                                 headers={"Content-Type": "application/x-www-form-urlencoded"})
        self.assertEqual(status, 400, body)
        self.assertEqual(s.request("GET", "/api/geometry/0123456789abcdef.glb")[0], 404)
        self.assertEqual(s.request("GET", "/api/geometry/..%2f..%2fsecret.glb")[0], 404)
        for slot, name, status in (("nothere", "a.obj", 404), ("bg_1a", "a.fbx", 400), ("bg_1a", "", 400),
                                   ("bg_1a", "../a.obj", 400), ("bg_1a", "CON.obj", 400)):
            with self.subTest(slot=slot, name=name):
                got, body = s.request("POST", f"/api/models/{slot}?name={name}", body=b"v 0 0 0\n")
                self.assertEqual(got, status, body)

    def test_bodies_are_bounded(self):
        s = self.server
        before = s.objects()
        status, body = s.request("PUT", "/api/objects?course=1&variant=A", body=b" " * (4 * 1024 * 1024 + 1))
        self.assertEqual(status, 413, body)
        self.assertIn("4 MiB", body["error"])
        status, body = s.request("POST", "/api/models/bg_1a?name=big.obj", body=b"#" * (33 * 1024 * 1024))
        self.assertEqual(status, 413, body)
        self.assertEqual(s.objects(), before)


class Saving(StudioCase):
    def test_a_save_writes_source_and_bin_keeps_the_previous_file_and_races_again(self):
        s = self.server
        loaded = s.objects(2, "A")
        self.assertEqual(loaded["file"], "object_sets/VK_CART_2A.json")
        source = loaded["source"]
        index = next(i for i, o in enumerate(source["objects"]) if o.get("kind") == "KART BUILD")
        source["objects"][index]["position"] = [123.5, 0, 456.25]
        status, body = s.save(loaded["version"], source, 2, "A")
        self.assertEqual(status, 200, body)
        self.assertNotEqual(body["version"], loaded["version"])
        path = os.path.join(s.content, "object_sets", "VK_CART_2A.json")
        with open(path) as file:
            self.assertEqual(json.load(file), source)
        with open(path + ".bak") as file, open(os.path.join(SOURCE_CONTENT, "object_sets", "VK_CART_2A.json")) as shipped:
            self.assertEqual(file.read(), shipped.read())
        with open(os.path.join(s.mod, "resource", "gd_PC", "VK_CART_2A.bin"), "rb") as file:
            data = file.read()
        self.assertEqual(ENTRY.unpack_from(data, 8 + 40 * index)[6:9], (123.5, 0.0, 456.25))
        self.assertEqual(s.objects(2, "A")["version"], body["version"])
        status, scene = s.request("GET", "/api/scene?course=2&variant=A")
        self.assertEqual(status, 200, scene)
        moved = next(o for o in scene["objects"] if o["index"] == index)
        self.assertEqual(moved["position"], [123.5, 0.0, 456.25])
        drawn = [d for d in scene["draws"] if d["object"] == moved["id"]]
        self.assertTrue(drawn)
        self.assertEqual(drawn[0]["matrix"][12:15], [123.5, 0.0, 456.25])
        self.assertTrue(moved["drew"].startswith("model_"))

    def test_a_save_from_an_older_version_is_refused_and_nothing_is_lost(self):
        s = self.server
        loaded = s.objects(1, "B")
        path = os.path.join(s.content, "object_sets", "VK_CART_1B.json")
        with open(path) as file:
            edited = json.load(file)
        edited["description"] = "edited in a text editor"
        with open(path, "w") as file:
            json.dump(edited, file)
        with open(path, "rb") as file:
            on_disk = file.read()
        status, body = s.save(loaded["version"], loaded["source"], 1, "B")
        self.assertEqual(status, 409, body)
        self.assertIn("changed on disk since you loaded it", body["error"])
        with open(path, "rb") as file:
            self.assertEqual(file.read(), on_disk)
        self.assertFalse(os.path.exists(path + ".bak"))

    def test_a_malformed_edit_is_refused_with_the_builders_message_and_nothing_is_written(self):
        s = self.server
        loaded = s.objects(3, "A")
        bad = json.loads(json.dumps(loaded["source"]))
        bad["objects"][0]["count"] = 300
        cases = [
            (b"not json", 400, "expected a JSON object"),
            (b"[]", 400, "expected a JSON object"),
            (json.dumps({"source": loaded["source"]}).encode(), 400, "expected a JSON object"),
            (json.dumps({"version": 3, "source": loaded["source"]}).encode(), 400, "expected a JSON object"),
            (json.dumps({"version": loaded["version"], "source": loaded["source"], "x": 1}).encode(), 400,
             'unknown member "x"'),
            (json.dumps({"version": loaded["version"], "source": bad}).encode(), 400,
             "$.objects[0].count: expected a whole number from -128 to 127, got 300"),
            (json.dumps({"version": loaded["version"], "source": {"objects": 7}}).encode(), 400,
             '$: expected an object with an "objects" list'),
        ]
        path = os.path.join(s.content, "object_sets", "VK_CART_3A.json")
        bin_path = os.path.join(s.mod, "resource", "gd_PC", "VK_CART_3A.bin")
        with open(path, "rb") as file, open(bin_path, "rb") as binary:
            before = (file.read(), binary.read())
        for body, status, message in cases:
            with self.subTest(message=message):
                got, answer = s.request("PUT", "/api/objects?course=3&variant=A", body=body)
                self.assertEqual(got, status, answer)
                self.assertIn(message, answer["error"])
        got, answer = s.request("PUT", "/api/objects?course=3&variant=A",
                                body=json.dumps({"version": loaded["version"], "source": bad}))
        self.assertEqual(answer["details"],
                         ["VK_CART_3A.json: $.objects[0].count: expected a whole number from -128 to 127, got 300"])
        with open(path, "rb") as file, open(bin_path, "rb") as binary:
            self.assertEqual((file.read(), binary.read()), before)
        self.assertFalse(os.path.exists(path + ".bak"))


class Scenes(StudioCase):
    def test_every_course_and_variant_has_a_scene_of_the_mods_draws_with_geometry(self):
        s = self.server
        status, courses = s.request("GET", "/api/courses")
        self.assertEqual(status, 200)
        self.assertEqual([(c["course"], c["name"], c["objectSets"]["B"]) for c in courses["courses"]],
                         [(1, "beginner", "VK_CART_1B"), (2, "standard", "VK_CART_2B"), (3, "expert", "VK_CART_3B")])
        for course in (1, 2, 3):
            for variant in "AB":
                with self.subTest(course=course, variant=variant):
                    status, scene = s.request("GET", f"/api/scene?course={course}&variant={variant}")
                    self.assertEqual(status, 200, scene)
                    self.assertEqual((scene["course"], scene["variant"], scene["pieces"]["owner"]),
                                     (course, variant, "mod"))
                    self.assertTrue(scene["draws"])
                    self.assertTrue(any(d["object"] for d in scene["draws"]))
                    self.assertEqual(len(scene["markers"]), len({m["id"] for m in scene["markers"]}))
                    url = next(d["geometry"] for d in scene["draws"] if d["geometry"])
                    status, glb = s.request("GET", url)
                    self.assertEqual(status, 200)
                    self.assertEqual(glb[:4], b"glTF")
                    self.assertEqual(struct.unpack_from("<I", glb, 8)[0], len(glb))

    @unittest.skipUnless(HVNMDL, "hvnmdl info runs on Linux here")
    def test_the_models_list_gives_hvnmdl_infos_facts(self):
        status, body = self.server.request("GET", "/api/models")
        self.assertEqual(status, 200)
        self.assertEqual(len(body["models"]), 18)
        for model in body["models"]:
            with self.subTest(slot=model["slot"]):
                info = json.loads(subprocess.run([HVNMDL, "info", "--json", os.path.join(self.server.mod, model["file"])],
                                                 capture_output=True, check=True).stdout)
                self.assertEqual(model["triangles"], info["triangles"])
                self.assertEqual(model["bounds"], info["bounds"])
                self.assertEqual(self.server.request("GET", model["geometry"])[1][:4], b"glTF")


class Uploads(StudioCase):
    def test_an_upload_replaces_a_slot_only_when_the_mods_reader_loads_the_import(self):
        s = self.server
        slot = os.path.join(s.mod, "asset", "obj_kart_building", "model_tinybuilding.hvnmdl")
        with open(slot, "rb") as file:
            shipped = file.read()
        # A file the importer refuses leaves the slot as it was.
        status, body = s.request("POST", "/api/models/model_tinybuilding?name=broken.obj", body=b"f 1 2 3\n")
        self.assertEqual(status, 400, body)
        self.assertIn("broken.obj", body["error"])
        self.assertNotIn(s.scratch, json.dumps(body))
        with open(slot, "rb") as file:
            self.assertEqual(file.read(), shipped)
        quad = b"v 0 0 0\nv 10 0 0\nv 10 10 0\nv 0 10 0\nf 1 2 3\nf 1 3 4\n"
        status, body = s.request("POST", "/api/models/model_tinybuilding?name=quad.obj", body=quad,
                                 headers={"Content-Type": "application/octet-stream"})
        self.assertEqual(status, 200, body)
        with open(slot + ".bak", "rb") as file:
            self.assertEqual(file.read(), shipped)
        status, models = s.request("GET", "/api/models")
        tiny = next(m for m in models["models"] if m["slot"] == "model_tinybuilding")
        self.assertEqual((tiny["triangles"], tiny["bounds"]), (2, {"min": [0.0, 0.0, 0.0], "max": [10.0, 10.0, 0.0]}))
        status, scene = s.request("GET", "/api/scene?course=1&variant=A")
        self.assertEqual(status, 200, scene)
        self.assertIn("model_tinybuilding", [o["drew"] for o in scene["objects"]])

    def test_an_upload_to_a_slot_whose_names_info_cuts_still_reads_its_format(self):
        # A crafted slot file: 200 animation names, each one byte into the one
        # before, past the budget of `hvnmdl info --json`, which then warns.
        s = self.server
        slot = os.path.join(s.mod, "asset", "obj_kart_building", "model_mediumbuilding.hvnmdl")
        with open(slot, "rb") as file:
            data = file.read()
        end = data.rindex(b"END\0")
        names = b"".join(struct.pack("<I", 804 + i) for i in range(200)) + b"\xff" * 4 + b"a" * 8000 + b"\0"
        with open(slot, "wb") as file:
            file.write(data[:end] + b"ANIM" + struct.pack("<I", len(names)) + names + b"END\0")
        quad = b"v 0 0 0\nv 10 0 0\nv 10 10 0\nv 0 10 0\nf 1 2 3\nf 1 3 4\n"
        status, body = s.request("POST", "/api/models/model_mediumbuilding?name=quad.obj", body=quad)
        self.assertEqual(status, 200, body)


class Load(StudioCase):
    def test_clients_that_hang_up_mid_request_do_not_stop_it(self):
        s = self.server
        halves = [b"GET /api/cour", b"PUT /api/objects?course=1&variant=A HTTP/1.1\r\nHost: x\r\nX-Studio-Token: " +
                  s.token.encode() + b"\r\nContent-Length: 5000\r\n\r\n{\"version\": ",
                  b"GET /api/scene?course=1&variant=A HTTP/1.1\r\nHost: x\r\nX-Studio-Token: " + s.token.encode() +
                  b"\r\n\r\n"]
        for half in halves:
            with self.subTest(half=half[:20]):
                with socket.create_connection(("127.0.0.1", s.port), timeout=30) as client:
                    client.sendall(half)
                # The server answers the next client as ever.
                self.assertEqual(s.request("GET", "/api/courses")[0], 200)

    def test_a_thousand_requests_in_quick_succession(self):
        s = self.server
        connection = http.client.HTTPConnection("127.0.0.1", s.port, timeout=60)
        statuses = {}
        deadline = time.monotonic() + 240
        for i in range(1000):
            if time.monotonic() > deadline:
                self.fail(f"only {i} requests answered in 240 s")
            path = "/api/courses" if i % 2 else "/api/scene?course=1&variant=A"
            try:
                status, _ = s.request("GET", path, connection=connection)
            except (http.client.HTTPException, OSError):
                # The server may close a kept connection; a new one goes on.
                connection.close()
                connection = http.client.HTTPConnection("127.0.0.1", s.port, timeout=60)
                status, _ = s.request("GET", path, connection=connection)
            statuses[status] = statuses.get(status, 0) + 1
        connection.close()
        self.assertEqual(statuses, {200: 1000})

    def test_two_clients_at_once_each_get_their_own_answers(self):
        s = self.server
        failures = []

        def client(course, variant):
            try:
                for _ in range(5):
                    loaded = s.objects(course, variant)
                    status, body = s.save(loaded["version"], loaded["source"], course, variant)
                    if status != 200:
                        failures.append((course, status, body))
                    status, scene = s.request("GET", f"/api/scene?course={course}&variant={variant}")
                    if status != 200 or scene["course"] != course or scene["variant"] != variant:
                        failures.append((course, status))
            except Exception as error:  # noqa: BLE001 - any failure of a client fails the test
                failures.append((course, repr(error)))

        threads = [threading.Thread(target=client, args=args) for args in ((1, "A"), (3, "B"))]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(timeout=300)
        self.assertEqual(failures, [])


if __name__ == "__main__":
    unittest.main()
