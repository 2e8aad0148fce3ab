// The 3D view: the draws of the scene record exactly as the host made them,
// the host's own objects as markers, and what the maker needs around them
// (labels, a kart for scale, footprints in the plan, the selection).
import * as THREE from 'three';
import { OrbitControls } from 'three/addons/controls/OrbitControls.js';
import { GLTFLoader } from 'three/addons/loaders/GLTFLoader.js';
import { CSS2DRenderer, CSS2DObject } from 'three/addons/renderers/CSS2DRenderer.js';
import { tokenHeader } from './api.js';
import { TURN, rotationOf } from './editing.js';

// Host objects are drawn by the host with models of its own, not known here:
// a box stands for each, as in the emulator's pictures.
const MARKER = { width: 8, height: 12, colour: 0xff9f1c };
// An estimate of a kart and its driver, for scale only: the host's kart
// model is not known here.
const KART = { length: 6, width: 3.5, height: 3 };
// One colour per texture index; the legend names them from the texture set.
export const PALETTE = ['#e6194b', '#3cb44b', '#ffe119', '#4363d8', '#f58231', '#911eb4', '#46f0f0', '#f032e6',
  '#bcf60c', '#fabebe', '#008080', '#e6beff', '#9a6324', '#fffac8', '#800000', '#aaffc3', '#808000', '#ffd8b1',
  '#000075', '#808080', '#ffffff', '#5e8c31', '#c46210', '#6a5acd', '#20b2aa', '#b22222', '#daa520', '#7fffd4',
  '#d2691e', '#9acd32', '#ff69b4', '#4682b4'];
export const paletteColour = (index) => PALETTE[((index % PALETTE.length) + PALETTE.length) % PALETTE.length];

// The texture index the exporter keeps in a material's extras (its name,
// "kartmod texture 3 NAME", says it too).
export function textureIndexOf(material) {
  const index = material?.userData?.kartmod?.texture;
  if (Number.isInteger(index)) return index;
  const match = /^kartmod texture (\d+)/.exec(material?.name || '');
  return match ? Number(match[1]) : null;
}

// The scene's textures, a colour each in the order the record lists them;
// found by set and index, or by index alone where a draw names no set.
export function textureColours(textures = []) {
  const colours = new Map();
  textures.forEach((texture, order) => {
    const colour = paletteColour(order);
    colours.set(`${texture.set}:${texture.index}`, colour);
    if (!colours.has(texture.index)) colours.set(texture.index, colour);
  });
  return colours;
}

// The texture indices the draws' meshes use, where the record names none:
// by set where a draw says its set.
function texturesDrawn(built) {
  const found = new Map();
  for (const [draw, model] of built) {
    model.traverse((node) => {
      for (const material of [node.material ?? []].flat()) {
        const index = textureIndexOf(material);
        const set = draw.textureSet ?? null;
        if (index != null) found.set(`${set}:${index}`, { index, name: null, set });
      }
    });
  }
  return [...found.values()].sort((a, b) => String(a.set).localeCompare(String(b.set)) || a.index - b.index);
}

// Takes an object out of its scene with the labels it carries: a label's
// element stays on the page otherwise.
function discard(object) {
  object.traverse((node) => node.element?.remove());
  object.removeFromParent();
}

const radiansFromHost = (angle) => (angle * 2 * Math.PI) / TURN;

// Where an object stands and how it is turned: the part of a draw's matrix
// the object's record decides (the host translates, then turns about y).
function placement(position, angleY) {
  const m = new THREE.Matrix4().makeRotationY(radiansFromHost(angleY));
  m.setPosition(position[0], position[1], position[2]);
  return m;
}

export class View {
  constructor(canvas, labelLayer) {
    this.canvas = canvas;
    this.renderer = new THREE.WebGLRenderer({ canvas, antialias: true, preserveDrawingBuffer: true });
    this.renderer.autoClear = false;
    this.renderer.setPixelRatio(1);
    this.labels = new CSS2DRenderer({ element: labelLayer });
    this.background = new THREE.Scene();
    this.world = new THREE.Scene();
    this.overlay = new THREE.Scene(); // footprints and the selection, over everything
    for (const scene of [this.background, this.world]) {
      scene.add(new THREE.HemisphereLight(0xffffff, 0x445566, 1.6));
      const sun = new THREE.DirectionalLight(0xffffff, 1.4);
      sun.position.set(-0.5, 1, -0.3);
      scene.add(sun);
    }
    this.raceCamera = new THREE.PerspectiveCamera(60, 1, 1, 100000);
    this.orbitCamera = new THREE.PerspectiveCamera(60, 1, 1, 100000);
    this.planCamera = new THREE.OrthographicCamera(-1, 1, 1, -1, -100000, 100000);
    this.planCamera.up.set(0, 0, -1); // x to the right, z downwards, as the emulator's plan
    this.controls = new OrbitControls(this.orbitCamera, canvas);
    this.controls.enabled = false;
    this.controls.addEventListener('change', () => this.draw());
    this.mode = 'race';
    this.loader = new GLTFLoader();
    this.loader.setRequestHeader(tokenHeader);
    this.geometries = new Map();
    this.entries = new Map(); // object key -> {groups, marker, label, home}
    this.plan = { centre: new THREE.Vector3(), span: 100 };
    this.showBackgroundInPlan = false;
    new ResizeObserver(() => this.resize()).observe(canvas.parentElement);
  }

  resize() {
    const box = this.canvas.parentElement.getBoundingClientRect();
    const width = Math.max(1, Math.floor(box.width)), height = Math.max(1, Math.floor(box.height));
    this.renderer.setSize(width, height, false);
    this.canvas.style.width = `${width}px`;
    this.canvas.style.height = `${height}px`;
    this.labels.setSize(width, height);
    for (const camera of [this.raceCamera, this.orbitCamera]) {
      camera.aspect = width / height;
      camera.updateProjectionMatrix();
    }
    this.fitPlan();
    this.draw();
  }

  geometry(url) {
    if (!url.startsWith('/')) url = `/api/geometry/${url}.glb`; // a bare key
    if (!this.geometries.has(url)) {
      this.geometries.set(url, this.loader.loadAsync(url).then((gltf) => gltf.scene));
    }
    return this.geometries.get(url);
  }

  // The scene record, drawn whole before the promise settles.
  async show(record) {
    this.clear();
    this.record = record;
    // Draws and markers name the race's object numbers; the page keys
    // objects by their place in the source.
    const objectsById = new Map((record.objects || []).map((o) => [o.id, o]));
    const keyOf = (id) => objectsById.get(id)?.index ?? null;
    // A draw the emulator could not read has no geometry: nothing to show.
    const drawable = record.draws.filter((draw) => draw.geometry);
    const built = await Promise.all(drawable.map(async (draw) => [draw, await this.geometry(draw.geometry)]));
    this.legend = record.textures ?? texturesDrawn(built);
    this.textureColours = textureColours(this.legend);
    for (const [draw, model] of built) {
      const group = new THREE.Group();
      group.matrixAutoUpdate = false;
      group.matrix.fromArray(draw.matrix);
      group.add(this.paint(model.clone(true), draw));
      group.userData = { draw, original: group.matrix.clone() };
      const background = draw.background ?? draw.object == null;
      (background ? this.background : this.world).add(group);
      if (keyOf(draw.object) != null) this.entry(keyOf(draw.object), objectsById.get(draw.object)).groups.push(group);
    }
    for (const marker of record.markers || []) {
      const box = new THREE.Mesh(new THREE.BoxGeometry(MARKER.width, MARKER.height, MARKER.width),
        new THREE.MeshLambertMaterial({ color: MARKER.colour }));
      box.geometry.translate(0, MARKER.height / 2, 0);
      const group = new THREE.Group();
      group.matrixAutoUpdate = false;
      const object = objectsById.get(marker.id);
      group.matrix.copy(placement(marker.position, (object?.rotation ?? [0, 0, 0])[1]));
      group.add(box);
      group.userData = { marker, original: group.matrix.clone() };
      this.world.add(group);
      if (keyOf(marker.id) != null) this.entry(keyOf(marker.id), object).groups.push(group);
    }
    // Boxes, labels and the plan's region need the world transforms now,
    // before the first render.
    this.world.updateMatrixWorld(true);
    this.background.updateMatrixWorld(true);
    for (const [key, entry] of this.entries) this.label(key, entry);
    this.addKart(record);
    this.updateFootprints();
    this.placeRaceCamera(record.camera);
    this.fitPlan(true);
    this.draw();
  }

  clear() {
    for (const scene of [this.background, this.world, this.overlay]) {
      for (const child of [...scene.children]) {
        if (!child.isLight) discard(child);
      }
    }
    this.entries = new Map();
  }

  entry(key, object) {
    if (!this.entries.has(key)) {
      this.entries.set(key, {
        groups: [],
        kind: object?.kind ?? '?',
        slot: object?.building ?? object?.drew ?? null,
        home: { position: [...(object?.position ?? [0, 0, 0])], rotation: [...(object?.rotation ?? [0, 0, 0])] },
      });
    }
    return this.entries.get(key);
  }

  // The host's materials carry no pictures here: each texture index gets
  // its colour; a tint multiplies it as the host's tinted draw does.
  paint(model, draw) {
    const tint = draw.tint != null ? Number(draw.tint) : null;
    model.traverse((node) => {
      if (!node.isMesh) return;
      const materials = Array.isArray(node.material) ? node.material : [node.material];
      const painted = materials.map((material) => {
        const index = textureIndexOf(material) ?? draw.texture;
        const listed = this.textureColours.get(`${draw.textureSet}:${index}`) ?? this.textureColours.get(index);
        const colour = new THREE.Color(listed ?? (index != null ? paletteColour(index) : material.color ?? 0xcccccc));
        const paint = new THREE.MeshLambertMaterial({
          color: colour, side: THREE.DoubleSide,
          transparent: material.transparent, opacity: material.opacity,
        });
        if (tint != null) {
          paint.color.multiply(new THREE.Color(((tint >>> 16) & 255) / 255, ((tint >>> 8) & 255) / 255, (tint & 255) / 255));
        }
        paint.userData.textureIndex = index;
        return paint;
      });
      node.material = Array.isArray(node.material) ? painted : painted[0];
    });
    return model;
  }

  label(key, entry) {
    const element = document.createElement('div');
    element.className = 'label';
    element.textContent = entry.slot ? `${entry.kind} · ${entry.slot}` : entry.kind;
    element.dataset.key = key;
    const label = new CSS2DObject(element);
    entry.labelObject = label;
    this.world.add(label);
    this.placeLabel(entry);
  }

  placeLabel(entry) {
    if (!entry.labelObject) return;
    const box = this.boxOf(entry);
    if (box.isEmpty()) return;
    entry.labelObject.position.set((box.min.x + box.max.x) / 2, box.max.y + 2, (box.min.z + box.max.z) / 2);
  }

  boxOf(entry) {
    const box = new THREE.Box3();
    for (const group of entry.groups) {
      if (group.visible) box.expandByObject(group);
    }
    return box;
  }

  addKart(record) {
    const kart = new THREE.Group();
    const body = new THREE.Mesh(new THREE.BoxGeometry(KART.width, KART.height * 0.5, KART.length),
      new THREE.MeshLambertMaterial({ color: 0x2e86de }));
    body.position.y = KART.height * 0.25;
    const driver = new THREE.Mesh(new THREE.BoxGeometry(KART.width * 0.5, KART.height * 0.5, KART.width * 0.5),
      new THREE.MeshLambertMaterial({ color: 0xf5f6fa }));
    driver.position.set(0, KART.height * 0.75, -KART.length * 0.1);
    kart.add(body, driver);
    // On the ground (height 0, where the road is) where the race camera looks.
    const eye = new THREE.Vector3(...(record.camera?.position ?? [0, 0, 0]));
    const target = new THREE.Vector3(...(record.camera?.target ?? [0, 0, 0]));
    const ground = new THREE.Ray(eye, target.clone().sub(eye).normalize())
      .intersectPlane(new THREE.Plane(new THREE.Vector3(0, 1, 0), 0), new THREE.Vector3());
    const at = ground && ground.distanceTo(eye) < 2000 ? ground : target.setY(0);
    kart.position.copy(at);
    const element = document.createElement('div');
    element.className = 'label kart';
    element.textContent = `kart (for scale, about ${KART.length} units long)`;
    const label = new CSS2DObject(element);
    label.position.set(0, KART.height + 2, 0);
    kart.add(label);
    kart.userData.kart = true;
    this.world.add(kart);
  }

  placeRaceCamera(camera) {
    this.raceCamera.fov = camera?.fieldOfView ?? 60;
    this.raceCamera.updateProjectionMatrix();
    const position = camera?.position ?? [0, 50, -100], target = camera?.target ?? [0, 0, 0];
    this.raceCamera.position.set(...position);
    this.raceCamera.lookAt(...target);
    this.orbitCamera.position.set(...position);
    this.controls.target.set(...target);
    this.controls.update();
  }

  // The plan shows the course's objects, not its sky: the region around
  // every object draw and marker.
  fitPlan(recentre = false) {
    if (recentre) {
      const box = new THREE.Box3();
      for (const entry of this.entries.values()) box.union(this.boxOf(entry));
      if (box.isEmpty()) box.set(new THREE.Vector3(-50, 0, -50), new THREE.Vector3(50, 0, 50));
      box.getCenter(this.plan.centre);
      const size = box.getSize(new THREE.Vector3());
      this.plan.span = Math.max(size.x, size.z, 20) * 1.15;
    }
    const { width, height } = this.renderer.domElement;
    const aspect = width / Math.max(1, height);
    const half = this.plan.span / 2;
    const [halfX, halfZ] = aspect >= 1 ? [half * aspect, half] : [half, half / aspect];
    Object.assign(this.planCamera, { left: -halfX, right: halfX, top: halfZ, bottom: -halfZ });
    this.planCamera.position.set(this.plan.centre.x, 50000, this.plan.centre.z);
    this.planCamera.lookAt(this.plan.centre.x, 0, this.plan.centre.z);
    this.planCamera.updateProjectionMatrix();
  }

  setMode(mode) {
    this.mode = mode;
    this.controls.enabled = mode === 'orbit';
    this.updateFootprints();
    this.draw();
  }

  camera() {
    return this.mode === 'race' ? this.raceCamera : this.mode === 'orbit' ? this.orbitCamera : this.planCamera;
  }

  // Many changes may ask for a picture within one frame: one is drawn.
  draw() {
    if (this.pending) return;
    this.pending = requestAnimationFrame(() => this.drawNow());
  }

  // A promise settled once the picture asked for so far is on the canvas.
  drawn() {
    return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  }

  drawNow() {
    if (this.pending) cancelAnimationFrame(this.pending);
    this.pending = null;
    const camera = this.camera();
    this.renderer.setClearColor(0x1d2430);
    this.renderer.clear();
    // The host draws the sky and scenery behind whatever stands on the course.
    if (this.mode !== 'plan' || this.showBackgroundInPlan) this.renderer.render(this.background, camera);
    this.renderer.clearDepth();
    this.renderer.render(this.world, camera);
    this.renderer.clearDepth();
    this.renderer.render(this.overlay, camera);
    this.labels.render(this.world, camera);
  }

  // In the plan every object's footprint is outlined over everything, so
  // that one under the overpass still shows; hidden ones in another colour.
  updateFootprints() {
    for (const child of [...this.overlay.children]) {
      if (child.userData.footprint) this.overlay.remove(child);
    }
    for (const entry of this.entries.values()) entry.labelObject?.element.classList.remove('hidden-under');
    if (this.mode !== 'plan') return;
    const boxes = [...this.entries].map(([key, entry]) => [key, this.boxOf(entry)]).filter(([, box]) => !box.isEmpty());
    for (const [key, box] of boxes) {
      const hidden = boxes.some(([other, above]) => other !== key && above.max.y > box.max.y + 0.01 &&
        above.min.x < box.max.x && above.max.x > box.min.x && above.min.z < box.max.z && above.max.z > box.min.z);
      const y = box.max.y;
      const corners = [[box.min.x, box.min.z], [box.max.x, box.min.z], [box.max.x, box.max.z], [box.min.x, box.max.z]];
      const line = new THREE.LineLoop(
        new THREE.BufferGeometry().setFromPoints(corners.map(([x, z]) => new THREE.Vector3(x, y, z))),
        new THREE.LineBasicMaterial({ color: hidden ? 0xffe119 : 0x9fb3c8, depthTest: false }));
      line.userData = { footprint: true, hidden, key };
      this.overlay.add(line);
      if (hidden) this.entries.get(key).labelObject?.element.classList.add('hidden-under');
    }
  }

  // The selection, as boxes around what the selected objects drew.
  showSelection(keys) {
    for (const child of [...this.overlay.children]) {
      if (child.userData.selection) this.overlay.remove(child);
    }
    for (const key of keys) {
      const entry = this.entries.get(key);
      const box = entry ? this.boxOf(entry) : null;
      if (!box || box.isEmpty()) continue;
      const helper = new THREE.Box3Helper(box, 0x00e5ff);
      helper.material.depthTest = false;
      helper.userData.selection = true;
      this.overlay.add(helper);
    }
    for (const [key, entry] of this.entries) entry.labelObject?.element.classList.toggle('selected', keys.has(key));
    this.draw();
  }

  // Edits not yet saved move the draws of their objects from where the race
  // placed them; the next race redraws them as the mod does.
  preview(editor) {
    const live = new Map(editor.objects.map((object) => [object._key, object]));
    for (const [key, entry] of this.entries) {
      const object = live.get(key);
      for (const group of entry.groups) {
        group.visible = Boolean(object);
        if (!object) continue;
        const from = placement(entry.home.position, entry.home.rotation[1]);
        const to = placement(object.position, rotationOf(object)[1]);
        group.matrix.copy(to).multiply(from.invert()).multiply(group.userData.original);
        group.matrixWorldNeedsUpdate = true;
      }
      if (entry.labelObject) entry.labelObject.visible = Boolean(object);
    }
    this.world.updateMatrixWorld(true);
    for (const entry of this.entries.values()) this.placeLabel(entry);
    this.showPending(editor.objects.filter((object) => !this.entries.has(object._key)));
    this.updateFootprints();
  }

  // Objects added since the last race have drawn nothing yet: a wire box
  // says where they will stand.
  showPending(objects) {
    for (const child of [...this.world.children]) {
      if (child.userData.pending) discard(child);
    }
    for (const object of objects) {
      const group = new THREE.Group();
      const box = new THREE.Mesh(new THREE.BoxGeometry(MARKER.width, MARKER.height, MARKER.width),
        new THREE.MeshBasicMaterial({ color: 0x00e5ff, wireframe: true }));
      box.position.y = MARKER.height / 2;
      const element = document.createElement('div');
      element.className = 'label pending';
      element.textContent = `${object.kind ?? object.row} (new: drawn after saving)`;
      const label = new CSS2DObject(element);
      label.position.y = MARKER.height + 2;
      group.add(box, label);
      group.position.set(...object.position);
      group.userData = { pending: true, key: object._key };
      this.world.add(group);
    }
  }

  pendingBox(key) {
    const group = this.world.children.find((child) => child.userData.pending && child.userData.key === key);
    return group ? new THREE.Box3().setFromObject(group) : null;
  }

  // The object under a point of the canvas (client coordinates), or null.
  pick(clientX, clientY) {
    const hits = this.raycaster(clientX, clientY).intersectObjects(this.world.children, true);
    for (const hit of hits) {
      for (let node = hit.object; node; node = node.parent) {
        if (node.userData.pending) return node.userData.key;
        const key = [...this.entries].find(([, entry]) => entry.groups.includes(node))?.[0];
        if (key !== undefined) return key;
      }
    }
    return null;
  }

  raycaster(clientX, clientY) {
    const rect = this.canvas.getBoundingClientRect();
    const point = new THREE.Vector2(((clientX - rect.left) / rect.width) * 2 - 1, -((clientY - rect.top) / rect.height) * 2 + 1);
    const raycaster = new THREE.Raycaster();
    raycaster.setFromCamera(point, this.camera());
    return raycaster;
  }

  // Where a point of the canvas meets the ground plane at height y.
  groundPoint(clientX, clientY, y = 0) {
    const plane = new THREE.Plane(new THREE.Vector3(0, 1, 0), -y);
    return this.raycaster(clientX, clientY).ray.intersectPlane(plane, new THREE.Vector3());
  }

  // The screen point (client coordinates) of a world point.
  screenPoint(x, y, z) {
    const rect = this.canvas.getBoundingClientRect();
    const v = new THREE.Vector3(x, y, z).project(this.camera());
    return { x: rect.left + ((v.x + 1) / 2) * rect.width, y: rect.top + ((1 - v.y) / 2) * rect.height };
  }

  // Previews a drag: the draws of the keys shifted by (dx, dz).
  nudge(keys, dx, dz) {
    for (const key of keys) {
      const entry = this.entries.get(key);
      for (const group of entry?.groups ?? []) {
        if (!group.userData.beforeNudge) group.userData.beforeNudge = group.matrix.clone();
        group.matrix.copy(new THREE.Matrix4().makeTranslation(dx, 0, dz).multiply(group.userData.beforeNudge));
      }
      const pending = this.world.children.find((child) => child.userData.pending && child.userData.key === key);
      if (pending) {
        pending.userData.home ??= pending.position.clone();
        pending.position.set(pending.userData.home.x + dx, pending.userData.home.y, pending.userData.home.z + dz);
      }
    }
    this.world.updateMatrixWorld(true);
    this.draw();
  }

  endNudge() {
    for (const entry of this.entries.values()) {
      for (const group of entry.groups) delete group.userData.beforeNudge;
    }
    for (const child of this.world.children) delete child.userData.home;
  }

  // Points the camera at an object: the orbit camera from the race
  // camera's side, or the plan centred on it.
  focus(key) {
    const entry = this.entries.get(key);
    const box = entry ? this.boxOf(entry) : this.pendingBox(key);
    if (!box || box.isEmpty()) return;
    const centre = box.getCenter(new THREE.Vector3());
    const size = Math.max(box.getSize(new THREE.Vector3()).length(), 10);
    if (this.mode === 'plan') {
      this.plan.centre.copy(centre);
      this.fitPlan();
    } else {
      const direction = this.orbitCamera.position.clone().sub(this.controls.target).normalize();
      if (this.mode === 'race') {
        direction.copy(this.raceCamera.position).sub(centre).setY(0).normalize().setY(0.5).normalize();
        this.setMode('orbit');
        document.dispatchEvent(new CustomEvent('studio-view', { detail: 'orbit' }));
      }
      this.controls.target.copy(centre);
      this.orbitCamera.position.copy(centre).addScaledVector(direction, size * 1.8);
      this.controls.update();
    }
    this.draw();
  }

  // The height of the ground under an object: the top of whatever the race
  // drew below it (not the sky), else 0, where the road is.
  groundUnder(key, position) {
    const entry = this.entries.get(key);
    const own = new Set(entry?.groups ?? []);
    const raycaster = new THREE.Raycaster(new THREE.Vector3(position[0], position[1] + 0.5, position[2]),
      new THREE.Vector3(0, -1, 0));
    const candidates = [...this.world.children, ...this.background.children].filter((child) =>
      !own.has(child) && !child.userData.pending && !child.userData.kart && !child.isLight &&
      !/sky/i.test(child.userData.draw?.model || ''));
    const hit = raycaster.intersectObjects(candidates, true).find((h) => h.object.isMesh);
    const ground = hit ? hit.point.y : 0;
    const box = entry ? this.boxOf(entry) : null;
    const bottom = box && !box.isEmpty() ? box.min.y - position[1] : 0;
    return ground - bottom;
  }

  // The labels as they stand on the screen, for pictures.
  visibleLabels() {
    const rect = this.canvas.getBoundingClientRect();
    return [...this.labels.domElement.querySelectorAll('.label')]
      .filter((element) => element.style.display !== 'none' && element.offsetParent !== null)
      .map((element) => {
        const box = element.getBoundingClientRect();
        return { text: element.textContent, x: box.left - rect.left, y: box.top - rect.top, w: box.width, h: box.height };
      });
  }
}
