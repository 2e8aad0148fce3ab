// The studio page: a course's scene as the last race drew it, its object
// set edited by hand, saved, and raced again.
import * as api from './api.js';
import { BUILDINGS, Editor, KINDS, buildingOf, degreesFromHost, hostFromDegrees, kindOf, rotationOf, scaleOf, snap }
  from './editing.js';
import { View, textureColours } from './view.js';
import { ModelsPanel } from './models.js';
import { download, picturePng } from './picture.js';

const $ = (selector) => document.querySelector(selector);
const element = (tag, text, attributes = {}) => {
  const node = document.createElement(tag);
  if (text != null) node.textContent = text;
  Object.assign(node, attributes);
  return node;
};

const state = { course: null, variant: null, version: null, file: null, dirty: false, busy: false };
const view = new View($('#canvas'), $('#labels'));
const editor = new Editor({ objects: [] });
editor.onChange = (what) => changed(what);
const models = new ModelsPanel($('#models'), () => {
  view.geometries.clear();
  reload('The model was replaced');
});

function say(text, kind = 'info') {
  const status = $('#status');
  status.textContent = text;
  status.className = kind;
}

const keys = () => [...editor.selection];
const grid = () => Number($('#grid').value) || 0;
const turnStep = () => Number($('#turn-step').value) || 0;

function changed(what) {
  if (!['load', 'select', 'saved'].includes(what)) state.dirty = true;
  if (what !== 'select') view.preview(editor);
  view.showSelection(editor.selection);
  listObjects();
  showFields();
  $('#undo').disabled = !editor.past.length;
  $('#redo').disabled = !editor.future.length;
  $('#save').textContent = state.dirty ? 'Save *' : 'Save';
}

async function start() {
  // The first scene is asked for at once, beside the list of courses.
  const wanted = new URLSearchParams(location.search);
  const early = [Number(wanted.get('course') || 1), wanted.get('variant') || 'A'];
  const first = fetchCourse(...early);
  first.catch(() => {}); // reported when it is used
  const { courses } = await api.courses();
  const chooser = $('#course');
  for (const course of courses) {
    for (const variant of course.variants) {
      chooser.append(element('option', `${course.course} ${course.name}, variant ${variant} (${course.objectSets?.[variant] ?? ''})`,
        { value: `${course.course}:${variant}` }));
    }
  }
  chooser.addEventListener('change', () => {
    if (state.dirty && !confirm('Your changes to this course are not saved. Leave them?')) {
      chooser.value = `${state.course}:${state.variant}`;
      return;
    }
    const [course, variant] = chooser.value.split(':');
    open(Number(course), variant);
  });
  $('#add-kind').append(...KINDS.map((kind) => element('option', kind, { value: kind })));
  $('#fields').building.append(...BUILDINGS.map((slot) => element('option', slot, { value: slot })));
  chooser.value = `${early[0]}:${early[1]}`;
  if (!chooser.value) chooser.selectedIndex = 0;
  const [course, variant] = chooser.value.split(':');
  if (wanted.get('view')) setView(wanted.get('view'));
  const same = Number(course) === early[0] && variant === early[1];
  await open(Number(course), variant, same ? first : undefined);
}

const fetchCourse = (course, variant) => Promise.all([api.scene(course, variant), api.objects(course, variant)]);

async function open(course, variant, fetched) {
  state.course = course;
  state.variant = variant;
  say(`Racing course ${course}${variant} ...`);
  await reload(undefined, { fetched });
}

// The scene and the object set as they are now on disk, after a race.
async function reload(reason, { keepHistory = false, fetched } = {}) {
  state.busy = true;
  document.body.dataset.ready = 'false';
  try {
    const [scene, objects] = await (fetched ?? fetchCourse(state.course, state.variant));
    state.version = objects.version;
    state.file = objects.file;
    state.dirty = false;
    state.scene = scene;
    await view.show(scene);
    if (keepHistory) {
      editor.meta = { ...objects.source, objects: undefined };
      delete editor.meta.objects;
      view.preview(editor);
      changed('select');
    } else {
      editor.load(objects.source);
    }
    legend(scene);
    pieces(scene);
    say(reason ? `${reason}; raced again (frame ${scene.frame}).` : `${objects.file}: ${editor.objects.length} objects, frame ${scene.frame} of the race.`);
  } catch (error) {
    say(`Could not load course ${state.course}${state.variant}: ${error.message}`, 'error');
  } finally {
    state.busy = false;
    await view.drawn();
    document.body.dataset.ready = 'true';
    document.body.dataset.readyAt = String(Math.round(performance.now())); // since the page was asked for
  }
}

function legend(scene) {
  const colours = textureColours(view.legend);
  const named = view.legend.every((texture) => texture.set);
  $('#legend-note').textContent = !named && scene.textureSets?.length
    ? `An index counts in the texture set of its model's file; this course loads ${scene.textureSets.join(', ')}.` : '';
  const items = [];
  let set;
  for (const texture of view.legend) {
    if (texture.set && texture.set !== set) items.push(element('li', (set = texture.set), { className: 'set' }));
    const item = element('li');
    const swatch = element('span', null, { className: 'swatch' });
    swatch.style.background = colours.get(`${texture.set}:${texture.index}`);
    item.title = `${texture.set ?? ''} texture ${texture.index}`;
    item.append(swatch, element('span', texture.name ? `${texture.index} ${texture.name}` : `texture ${texture.index}`));
    items.push(item);
  }
  $('#legend').replaceChildren(...items);
}

// The piece numbers, as a list or as one hex string of a byte each.
const pieceList = (list) => (Array.isArray(list) ? list : (String(list ?? '').match(/[0-9a-f]{2}/gi) ?? []).map((p) => `0x${p}`));

function pieces(scene) {
  const record = { ...scene.pieces, list: pieceList(scene.pieces?.list) };
  $('#pieces-note').textContent = `${scene.note || 'The road pieces are the game\'s; their shapes are not known here.'} ` +
    `${record.count ?? record.list.length} pieces (${record.owner === 'mod' ? 'the mod\'s layout' : 'the game\'s own layout'}), in driving order:`;
  $('#pieces').replaceChildren(...record.list.map((piece) => element('li', piece)));
}

function listObjects() {
  const items = editor.objects.map((object, index) => {
    const slot = buildingOf(object) ?? (kindOf(object) === 'KART LUMOX' ? 'object_lumox' : null);
    const [x, y, z] = object.position;
    const item = element('li', null, { className: editor.selection.has(object._key) ? 'selected' : '' });
    item.dataset.key = object._key;
    item.append(element('span', `${index}`, { className: 'index' }), element('span', kindOf(object)),
      element('small', `${slot ? slot + ' ' : ''}(${fmt(x)}, ${fmt(y)}, ${fmt(z)})`));
    item.addEventListener('click', (event) => {
      editor.select([object._key], { add: event.ctrlKey || event.shiftKey || event.metaKey });
      view.focus(object._key);
    });
    return item;
  });
  $('#objects').replaceChildren(...items);
}

const fmt = (n) => (Math.round(n * 100) / 100).toString();

function showFields() {
  const chosen = editor.selected();
  const form = $('#fields');
  form.hidden = !chosen.length;
  $('#none-selected').hidden = Boolean(chosen.length);
  if (!chosen.length) return;
  const first = chosen[0];
  $('#selected-kind').textContent = chosen.length > 1 ? `${chosen.length} objects: a value typed here goes to each`
    : `${kindOf(first)}${buildingOf(first) ? ' · ' + buildingOf(first) : ''}`;
  const set = (name, value) => {
    if (document.activeElement !== form[name]) form[name].value = value;
  };
  first.position.forEach((v, axis) => set('p' + 'xyz'[axis], fmt(v)));
  rotationOf(first).forEach((v, axis) => set('r' + 'xyz'[axis], fmt(degreesFromHost(v))));
  scaleOf(first).forEach((v, axis) => set('s' + 'xyz'[axis], v));
  $('#host-angle').textContent = `stored: ${rotationOf(first).join(', ')} (65536 a turn)`;
  set('count', first.count ?? 0);
  set('value', first.value ?? 0);
  const building = chosen.every((object) => kindOf(object) === 'KART BUILD');
  $('#building-field').hidden = !building;
  if (building) set('building', buildingOf(first) ?? BUILDINGS[0]);
}

function wireFields() {
  const form = $('#fields');
  form.addEventListener('change', (event) => {
    const input = event.target;
    const name = input.name;
    if (!keys().length || !name) return;
    const number = Number(input.value);
    if (name === 'building') return editor.setWhole(keys(), 'building', input.value);
    if (!Number.isFinite(number)) return say(`${input.getAttribute('aria-label') || name}: expected a number`, 'error');
    if (name === 'count' || name === 'value') {
      const [low, high] = name === 'count' ? [-128, 127] : [-32768, 32767];
      if (!Number.isInteger(number) || number < low || number > high) {
        return say(`${name}: expected a whole number from ${low} to ${high}`, 'error');
      }
      return editor.setWhole(keys(), name, number);
    }
    const field = { p: 'position', r: 'rotation', s: 'scale' }[name[0]];
    const axis = 'xyz'.indexOf(name[1]);
    editor.setVector(keys(), field, axis, field === 'rotation' ? hostFromDegrees(number) : number);
  });
}

// Dragging on the plan moves the selection; the grid catches it unless Alt
// is held. A click without a drag selects.
function wirePointer() {
  const canvas = $('#canvas');
  let drag = null;
  canvas.addEventListener('pointerdown', (event) => {
    if (event.button !== 0) return;
    const key = view.pick(event.clientX, event.clientY);
    const add = event.ctrlKey || event.shiftKey || event.metaKey;
    if (key == null) {
      if (!add && view.mode !== 'orbit') editor.select([]);
      return;
    }
    if (!editor.selection.has(key) || add) editor.select([key], { add });
    if (view.mode !== 'plan' || !editor.selection.has(key)) return;
    const object = editor.find(key);
    drag = { key, start: view.groundPoint(event.clientX, event.clientY, object.position[1]), home: object.position, dx: 0, dz: 0, moved: false };
    canvas.setPointerCapture(event.pointerId);
  });
  canvas.addEventListener('pointermove', (event) => {
    if (!drag || !drag.start) return;
    const at = view.groundPoint(event.clientX, event.clientY, drag.home[1]);
    if (!at) return;
    const step = event.altKey ? 0 : grid();
    drag.dx = snap(drag.home[0] + at.x - drag.start.x, step) - drag.home[0];
    drag.dz = snap(drag.home[2] + at.z - drag.start.z, step) - drag.home[2];
    drag.moved ||= Math.abs(drag.dx) + Math.abs(drag.dz) > 0;
    view.nudge(keys(), drag.dx, drag.dz);
  });
  const end = () => {
    if (!drag) return;
    const { dx, dz, moved } = drag;
    drag = null;
    view.endNudge();
    if (moved) editor.moveBy(keys(), dx, dz);
  };
  canvas.addEventListener('pointerup', end);
  canvas.addEventListener('pointercancel', end);
}

function turn(direction, free) {
  if (!keys().length) return;
  const step = free ? 1 : turnStep() || 1;
  editor.turnBy(keys(), hostFromDegrees(direction * step), free ? 0 : turnStep());
}

function duplicate() {
  if (keys().length) editor.duplicate(keys(), grid() || 10);
}

function addObject() {
  const kind = $('#add-kind').value;
  // Beside the selection, or where the race camera looks.
  const near = editor.selected()[0]?.position ?? state.scene?.camera?.target ?? [0, 0, 0];
  const key = editor.add(kind, [snap(near[0] + (grid() || 10), grid()), near[1], snap(near[2], grid())]);
  view.focus(key);
}

function dropToGround() {
  const heights = editor.selected().map((object) => [object._key, view.groundUnder(object._key, object.position)]);
  if (heights.length) editor.setHeights(heights);
}

async function save() {
  if (state.busy) return;
  state.busy = true;
  const source = editor.source();
  say('Saving ...');
  try {
    const answer = await api.saveObjects(state.course, state.variant, state.version, source);
    state.busy = false;
    editor.saved();
    await reload(['Saved', ...(answer.messages || [])].join('; '), { keepHistory: true });
  } catch (error) {
    state.busy = false;
    if (error.status === 409) {
      say(`Not saved: ${error.message}. Your changes are still here; reload the course to see the file as it is now ` +
        '(this drops your changes), or copy them first.', 'error');
    } else {
      const details = error.details.length ? `: ${error.details.join('; ')}` : '';
      say(`Not saved: ${error.message}${details}`, 'error');
    }
  }
}

async function savePicture() {
  view.drawNow();
  const blob = await picturePng($('#canvas'), view.visibleLabels());
  download(blob, `VK_CART_${state.course}${state.variant}-${view.mode}.png`);
}

function setView(mode) {
  for (const button of document.querySelectorAll('[data-view]')) button.classList.toggle('on', button.dataset.view === mode);
  view.setMode(mode);
}

function wireCommands() {
  for (const button of document.querySelectorAll('[data-view]')) button.addEventListener('click', () => setView(button.dataset.view));
  document.addEventListener('studio-view', (event) => setView(event.detail));
  $('#undo').addEventListener('click', () => editor.undo());
  $('#redo').addEventListener('click', () => editor.redo());
  $('#save').addEventListener('click', save);
  $('#picture').addEventListener('click', savePicture);
  $('#models-tab').addEventListener('click', () => models.open());
  $('#add').addEventListener('click', addObject);
  $('#duplicate').addEventListener('click', duplicate);
  $('#delete').addEventListener('click', () => keys().length && editor.remove(keys()));
  $('#drop').addEventListener('click', dropToGround);
  document.addEventListener('keydown', (event) => {
    if (event.target.closest('input, select, textarea, dialog')) return;
    const ctrl = event.ctrlKey || event.metaKey;
    const key = event.key.toLowerCase();
    const action = ctrl ? { z: event.shiftKey ? () => editor.redo() : () => editor.undo(), y: () => editor.redo(), s: save, d: duplicate }[key]
      : { delete: () => keys().length && editor.remove(keys()), q: () => turn(1, event.altKey), e: () => turn(-1, event.altKey),
        g: dropToGround }[key];
    if (action) {
      event.preventDefault();
      action();
    }
  });
  window.addEventListener('beforeunload', (event) => {
    if (state.dirty) event.preventDefault();
  });
}

wireFields();
wirePointer();
wireCommands();
// For the browser tests: where things are, without reaching into modules.
window.studio = {
  state, editor, view,
  screenPointOf(key) {
    const entry = view.entries.get(key);
    const box = entry ? view.boxOf(entry) : null;
    if (!box || box.isEmpty()) return null;
    return view.screenPoint((box.min.x + box.max.x) / 2, box.max.y, (box.min.z + box.max.z) / 2);
  },
};
start().catch((error) => say(`The studio could not start: ${error.message}`, 'error'));
