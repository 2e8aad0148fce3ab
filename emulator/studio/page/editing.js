// The object-set source being edited: its objects, the selection and the
// undo history. Nothing here draws; the page shows what this holds. Each
// object carries a key of its own (never saved) so that the scene's draws,
// numbered by the object's place in the saved file, still find it after
// objects are added or deleted.

export const TURN = 65536; // the host's angle unit: a whole turn

export const degreesFromHost = (angle) => (angle * 360) / TURN;
export const hostFromDegrees = (degrees) => Math.round((degrees * TURN) / 360);

// A step of 0 or less (or an empty field) snaps nothing.
export const snap = (value, step) => (step > 0 ? Math.round(value / step) * step : value);

// The kinds of the installed track object list, in its order.
export const KINDS = ['DMYOBJ', 'JUMP PANEL', 'DASH PANEL', 'GATE', 'GATE2', 'KANBAN', 'RESTART_OBJ', 'LIGHT SW',
  'CART RING', 'BALOON', 'HIKOUSEN', 'KAKUSI', 'G RING', 'KART BUILD', 'KART LUMOX'];
// A building's model, in the order its scale x chooses them.
export const BUILDINGS = ['model_vornbuilding', 'model_overpass', 'model_tinybuilding', 'model_mediumbuilding',
  'model_tallbuilding', 'model_longbuilding', 'model_longbuilding2'];

export const kindOf = (object) => object.kind ?? KINDS[object.row] ?? `row ${object.row}`;
export const rotationOf = (object) => object.rotation ?? [0, 0, 0];
export const scaleOf = (object) => object.scale ?? [1, 1, 1];

// The building a source object names, or the one its scale x chooses.
export function buildingOf(object) {
  if (kindOf(object) !== 'KART BUILD') return null;
  if (object.building) return object.building;
  const row = Math.trunc(Math.floor(scaleOf(object)[0])) % 7;
  return row >= 0 ? BUILDINGS[row] : null;
}

const copy = (value) => JSON.parse(JSON.stringify(value));

export class Editor {
  constructor(source, onChange = () => {}) {
    this.onChange = onChange;
    this.nextKey = 0;
    this.load(source);
  }

  // A freshly loaded file: keys are the objects' places in it.
  load(source) {
    this.meta = copy(source);
    delete this.meta.objects;
    this.objects = (source.objects || []).map((object, index) => ({ ...copy(object), _key: index }));
    this.nextKey = this.objects.length;
    this.selection = new Set();
    this.past = [];
    this.future = [];
    this.onChange('load');
  }

  // After a save the file holds the objects in their order here: keys become
  // places again, in the history too, so that a save can still be undone.
  saved() {
    const places = new Map(this.objects.map((object, index) => [object._key, index]));
    let next = this.objects.length;
    const rekey = (key) => {
      if (!places.has(key)) places.set(key, next++);
      return places.get(key);
    };
    const remap = (state) => ({
      objects: state.objects.map((object) => ({ ...object, _key: rekey(object._key) })),
      selection: state.selection.map(rekey),
    });
    const now = remap(this.snapshot());
    this.past = this.past.map(remap);
    this.future = this.future.map(remap);
    this.restore(now);
    this.nextKey = next;
    this.onChange('saved');
  }

  source() {
    const objects = this.objects.map(({ _key, ...object }) => object);
    return { ...copy(this.meta), objects };
  }

  find(key) {
    return this.objects.find((object) => object._key === key);
  }

  selected() {
    return this.objects.filter((object) => this.selection.has(object._key));
  }

  select(keys, { add = false } = {}) {
    if (!add) this.selection.clear();
    for (const key of keys) {
      if (add && this.selection.has(key)) this.selection.delete(key);
      else this.selection.add(key);
    }
    this.onChange('select');
  }

  // Every change goes through here, so that it can be undone whole.
  change(what, edit) {
    const before = this.snapshot();
    edit();
    this.past.push(before);
    if (this.past.length > 500) this.past.shift();
    this.future = [];
    this.onChange(what);
  }

  snapshot() {
    return { objects: copy(this.objects), selection: [...this.selection] };
  }

  restore(state) {
    this.objects = state.objects;
    this.selection = new Set(state.selection);
  }

  undo() {
    if (!this.past.length) return false;
    this.future.push(this.snapshot());
    this.restore(this.past.pop());
    this.onChange('undo');
    return true;
  }

  redo() {
    if (!this.future.length) return false;
    this.past.push(this.snapshot());
    this.restore(this.future.pop());
    this.onChange('redo');
    return true;
  }

  moveBy(keys, dx, dz) {
    this.change('move', () => {
      for (const key of keys) {
        const [x, y, z] = this.find(key).position;
        this.find(key).position = [x + dx, y, z + dz];
      }
    });
  }

  setVector(keys, field, axis, value) {
    this.change('field', () => {
      for (const key of keys) {
        const object = this.find(key);
        const vector = field === 'position' ? object.position : field === 'rotation' ? rotationOf(object) : scaleOf(object);
        const next = [...vector];
        next[axis] = value;
        object[field] = next;
        if (field === 'scale') delete object.building; // the scale's x now chooses the building
      }
    });
  }

  setWhole(keys, field, value) {
    this.change('field', () => {
      for (const key of keys) {
        const object = this.find(key);
        object[field] = value;
        if (field === 'building') delete object.scale;
      }
    });
  }

  // Turns about the vertical, in host units, onto the chosen step.
  turnBy(keys, angle, stepDegrees = 0) {
    this.change('turn', () => {
      for (const key of keys) {
        const object = this.find(key);
        const rotation = [...rotationOf(object)];
        const degrees = snap(degreesFromHost(rotation[1] + angle), stepDegrees);
        rotation[1] = hostFromDegrees(degrees);
        object.rotation = rotation;
      }
    });
  }

  add(kind, position) {
    let key;
    this.change('add', () => {
      const object = { kind, position: [...position] };
      if (kind === 'KART BUILD') object.building = BUILDINGS[0];
      key = this.nextKey++;
      this.objects.push({ ...object, _key: key });
      this.selection = new Set([key]);
    });
    return key;
  }

  duplicate(keys, offset) {
    this.change('duplicate', () => {
      const copies = [];
      for (const key of keys) {
        const object = copy(this.find(key));
        object.position = [object.position[0] + offset, object.position[1], object.position[2]];
        object._key = this.nextKey++;
        this.objects.push(object);
        copies.push(object._key);
      }
      this.selection = new Set(copies);
    });
  }

  remove(keys) {
    this.change('delete', () => {
      const gone = new Set(keys);
      this.objects = this.objects.filter((object) => !gone.has(object._key));
      this.selection = new Set();
    });
  }

  setHeights(heights) {
    this.change('drop', () => {
      for (const [key, y] of heights) {
        const object = this.find(key);
        object.position = [object.position[0], y, object.position[2]];
      }
    });
  }
}
