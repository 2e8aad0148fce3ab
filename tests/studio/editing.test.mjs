// The page's editing rules, without a browser: angles, snapping, the
// building a source names, and undo across every kind of change.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Editor, buildingOf, degreesFromHost, hostFromDegrees, snap } from '../../emulator/studio/page/editing.js';

test('angles go between degrees and host units, 65536 a turn', () => {
  for (const [degrees, host] of [[0, 0], [90, 16384], [-90, -16384], [360, 65536], [1, 182], [45.5, 8283], [720, 131072]]) {
    assert.equal(hostFromDegrees(degrees), host, `${degrees} degrees`);
  }
  assert.equal(degreesFromHost(8192), 45);
  assert.equal(degreesFromHost(-24), -0.1318359375);
});

test('snapping rounds to the step, and a step of 0 or less leaves the value', () => {
  for (const [value, step, expected] of [[14, 10, 10], [15, 10, 20], [-15, 10, -10], [7.3, 0.5, 7.5], [7.3, 0, 7.3],
    [7.3, -5, 7.3], [23, 15, 30]]) {
    assert.equal(snap(value, step), expected, `${value} on ${step}`);
  }
});

test('a building is the model it names, else the row its scale x chooses', () => {
  for (const [object, expected] of [
    [{ kind: 'KART BUILD', building: 'model_overpass', scale: [4.5, 1, 1] }, 'model_overpass'],
    [{ kind: 'KART BUILD', scale: [1.5, 1, 1] }, 'model_overpass'],
    [{ kind: 'KART BUILD', scale: [8.5, 1, 1] }, 'model_overpass'],
    [{ kind: 'KART BUILD', scale: [6.99, 1, 1] }, 'model_longbuilding2'],
    [{ kind: 'KART BUILD', scale: [7, 1, 1] }, 'model_vornbuilding'],
    [{ kind: 'KART BUILD' }, 'model_overpass'], // the default scale 1
    [{ kind: 'KART BUILD', scale: [-6.5, 1, 1] }, 'model_vornbuilding'],
    [{ kind: 'KART BUILD', scale: [-1.5, 1, 1] }, null], // no row below 0
    [{ row: 13, scale: [2.5, 1, 1] }, 'model_tinybuilding'],
    [{ kind: 'GATE', scale: [2.5, 1, 1] }, null],
  ]) {
    assert.equal(buildingOf(object), expected, JSON.stringify(object));
  }
});

const source = () => ({
  description: 'two objects',
  objects: [
    { kind: 'GATE', position: [0, 0, 40] },
    { kind: 'KART BUILD', building: 'model_overpass', position: [60, 0, 230], rotation: [0, 16384, 0] },
  ],
});

test('every change is undone and redone whole, and the saved source keeps what the file had', () => {
  const editor = new Editor(source());
  const steps = [
    () => editor.moveBy([0, 1], 5, -5),
    () => editor.turnBy([1], hostFromDegrees(10), 15),
    () => editor.setVector([0], 'scale', 0, 2),
    () => editor.setWhole([1], 'count', 3),
    () => editor.setWhole([1], 'building', 'model_tallbuilding'),
    () => editor.duplicate([1], 10),
    () => editor.add('KART LUMOX', [1, 2, 3]),
    () => editor.remove([0]),
    () => editor.setHeights([[1, 7]]),
  ];
  const states = [JSON.stringify(editor.source())];
  for (const step of steps) {
    step();
    states.push(JSON.stringify(editor.source()));
  }
  const last = editor.source();
  assert.deepEqual(last.objects.map((o) => o.kind), ['KART BUILD', 'KART BUILD', 'KART LUMOX']);
  assert.deepEqual(last.objects[0], { kind: 'KART BUILD', building: 'model_tallbuilding', position: [65, 7, 225],
    rotation: [0, 19115, 0], count: 3 }); // 90 + 10 degrees on 15-degree steps: 105
  assert.deepEqual(last.objects[1].position, [75, 0, 225]);
  assert.equal(last.description, 'two objects');
  assert.ok(!JSON.stringify(last).includes('_key'));
  for (let i = steps.length; i > 0; i--) {
    assert.ok(editor.undo());
    assert.equal(JSON.stringify(editor.source()), states[i - 1], `undo of step ${i}`);
  }
  assert.equal(editor.undo(), false);
  for (let i = 1; i <= steps.length; i++) {
    assert.ok(editor.redo());
    assert.equal(JSON.stringify(editor.source()), states[i], `redo of step ${i}`);
  }
  assert.equal(editor.redo(), false);
  // A scale typed for a building drops its named model: the scale chooses.
  editor.setVector([1], 'scale', 0, 4.5);
  assert.equal(editor.source().objects[0].building, undefined);
  assert.equal(buildingOf(editor.source().objects[0]), 'model_tallbuilding');
});

test('after a save the keys are the places in the file again, and the save can still be undone', () => {
  const editor = new Editor(source());
  editor.remove([0]);
  editor.add('GATE', [0, 0, 0]);
  editor.saved();
  assert.deepEqual(editor.objects.map((o) => o._key), [0, 1]);
  editor.undo(); // the add
  editor.undo(); // the delete: the gate comes back with a key of its own
  assert.deepEqual(editor.objects.map((o) => [o.kind, o._key]), [['GATE', 2], ['KART BUILD', 0]]);
  assert.deepEqual(editor.source(), source());
});
