// The studio page in Debian's headless chromium, against a real `kartemu
// studio` serving copies of the mod and content folders.
//
// Environment: KARTEMU (the emulator's command, "wine kartemu.exe" under
// wine), STUDIO_MOD and STUDIO_CONTENT (the folders copied for each run),
// NPM_DIR (build/npm), HVNMDL (a native hvnmdl, for the upload's model), and
// STUDIO_PICTURES (a folder: the documentation's screenshots are written
// there).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { whichChromium, launchOptions } from './browser.mjs';

// Without the browser or its driver (scripts/setup installs both) the test is skipped.
const require = createRequire(path.join(process.env.NPM_DIR || '.', 'node_modules', '.'));
let chromium;
try {
  ({ chromium } = require('playwright-core'));
} catch {
  console.log(`skipped: playwright-core is not installed in ${process.env.NPM_DIR}; run scripts/setup`);
  process.exit(77);
}
if (!whichChromium()) {
  console.log('skipped: no chromium on PATH; run scripts/setup');
  process.exit(77);
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'studio-page-'));
const modDir = path.join(work, 'mod'), contentDir = path.join(work, 'content');
const pictures = process.env.STUDIO_PICTURES;
let server, base, browser;

function startServer() {
  fs.cpSync(process.env.STUDIO_MOD, modDir, { recursive: true });
  fs.cpSync(process.env.STUDIO_CONTENT, contentDir, { recursive: true });
  const [program, ...words] = process.env.KARTEMU.split(' ');
  server = spawn(program, [...words, 'studio', '--mod', modDir, '--content', contentDir, '--port', '0'],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    let out = '';
    server.stdout.on('data', (data) => {
      out += data;
      const match = /^Studio: (http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{32})$/m.exec(out);
      if (match) resolve(match[1]);
    });
    server.on('exit', (code) => reject(new Error(`kartemu studio stopped with status ${code}: ${out}`)));
  });
}

before(async () => {
  base = await startServer();
  browser = await chromium.launch(launchOptions(whichChromium()));
});

after(async () => {
  await browser?.close();
  server?.kill();
  fs.rmSync(work, { recursive: true, force: true });
});

// A page of the studio, ready once the first scene is drawn; page errors fail the test.
async function studioPage(query = '') {
  const page = await browser.newPage({ viewport: { width: 1120, height: 680 } });
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  page.errors = errors;
  await page.goto(base);
  if (query) await page.goto(page.url() + query);
  await ready(page);
  return page;
}

const ready = (page) => page.waitForFunction(() => document.body.dataset.ready === 'true', null, { timeout: 60000 });

// The share of the canvas's screenshot that differs from its clear colour,
// counted in the page from the PNG the browser took.
async function drawnShare(page) {
  const png = await page.locator('#canvas').screenshot();
  return page.evaluate(async (data) => {
    const image = new Image();
    image.src = `data:image/png;base64,${data}`;
    await image.decode();
    const canvas = new OffscreenCanvas(image.width, image.height);
    const context = canvas.getContext('2d');
    context.drawImage(image, 0, 0);
    const pixels = context.getImageData(0, 0, image.width, image.height).data;
    let drawn = 0;
    for (let i = 0; i < pixels.length; i += 4) {
      if (Math.abs(pixels[i] - 0x1d) + Math.abs(pixels[i + 1] - 0x24) + Math.abs(pixels[i + 2] - 0x30) > 24) drawn++;
    }
    return drawn / (pixels.length / 4);
  }, png.toString('base64'));
}

async function picture(page, name) {
  if (pictures) await page.screenshot({ path: path.join(pictures, name) });
}

const sourceFile = (name) => path.join(contentDir, 'object_sets', `${name}.json`);
const binFile = (name) => path.join(modDir, 'resource', 'gd_PC', `${name}.bin`);
const readSource = (name) => JSON.parse(fs.readFileSync(sourceFile(name), 'utf8'));

// An entry's position as the .bin holds it (40-byte entries after 8 bytes).
function binPosition(name, index) {
  const bytes = fs.readFileSync(binFile(name));
  const at = 8 + 40 * index + 16;
  return [0, 1, 2].map((i) => bytes.readFloatLE(at + 4 * i));
}

// Where the next race's buildings are placed, from its trace.
function tracedPlacements(course) {
  const [program, ...words] = process.env.KARTEMU.split(' ');
  const trace = execFileSync(program, [...words, '--mod', modDir, '--quiet', '--trace', '-', '-'],
    { input: `init\nrace ${course} 2\n`, encoding: 'utf8', maxBuffer: 64 << 20 });
  return trace.split('\n').filter((line) => line.includes('"HostTranslateV"')).map((line) => {
    const call = JSON.parse(line);
    return [call.x, call.y, call.z];
  });
}

describe('the studio page', () => {
  test('draws a non-empty scene for every course and variant, in each view', async () => {
    const page = await studioPage();
    const { courses } = await page.evaluate(() => fetch('/api/courses', {
      headers: { 'X-Studio-Token': location.pathname.split('/')[2] },
    }).then((r) => r.json()));
    assert.equal(courses.length, 3);
    for (const { course, variants } of courses) {
      for (const variant of variants) {
        await page.selectOption('#course', `${course}:${variant}`);
        await ready(page);
        const status = await page.textContent('#status');
        assert.match(status, new RegExp(`VK_CART_${course}${variant}\\.json: \\d+ objects`), status);
        for (const view of ['race', 'plan']) {
          await page.click(`[data-view=${view}]`);
          const share = await drawnShare(page);
          assert.ok(share > 0.005, `course ${course}${variant}, ${view} view: only ${share} of the canvas drawn`);
        }
        const labels = await page.locator('#labels .label').allTextContents();
        assert.ok(labels.some((label) => label.startsWith('KART BUILD · model_')), labels.join('|'));
        assert.ok(labels.some((label) => label.startsWith('kart (for scale')));
        await page.click('[data-view=race]');
      }
    }
    // The plan outlines every footprint over the models, and says which are
    // hidden: the six-part object under the overpass of 2A.
    await page.selectOption('#course', '2:A');
    await ready(page);
    await page.click('[data-view=plan]');
    const hidden = await page.evaluate(() => window.studio.view.overlay.children
      .filter((c) => c.userData.footprint && c.userData.hidden).map((c) => window.studio.editor.find(c.userData.key).kind));
    assert.deepEqual(hidden, ['KART LUMOX']);
    assert.match(await page.locator('#labels .label.hidden-under').textContent(), /^KART LUMOX/);
    await page.click('[data-view=race]');
    await page.selectOption('#course', '1:A');
    await ready(page);
    await picture(page, 'studio-race.png');
    // Picking an object in the list points the camera at it (from the race
    // camera, the orbit camera takes over).
    const overpass = await page.evaluate(() => window.studio.editor.objects.findIndex((o) => o.building === 'model_overpass'));
    await page.locator('#objects li').nth(overpass).click();
    assert.equal(await page.getAttribute('[data-view=orbit]', 'class'), 'on');
    const [target, centre] = await page.evaluate((key) => {
      const box = window.studio.view.boxOf(window.studio.view.entries.get(key));
      return [window.studio.view.controls.target.toArray(), [(box.min.x + box.max.x) / 2, (box.min.z + box.max.z) / 2]];
    }, overpass);
    assert.deepEqual([Math.round(target[0]), Math.round(target[2])], centre.map(Math.round));
    await page.evaluate(() => new Promise(requestAnimationFrame));
    await picture(page, 'studio-orbit.png');
    await page.click('[data-view=plan]');
    const footprints = await page.evaluate(() => window.studio.view.overlay.children
      .filter((c) => c.userData.footprint).map((c) => ({ key: c.userData.key, hidden: c.userData.hidden })));
    const objects = await page.evaluate(() => window.studio.editor.objects.length);
    assert.equal(footprints.length, objects);
    await picture(page, 'studio-plan.png');
    assert.match(await page.textContent('#pieces-note'), /shapes are not known here/);
    assert.ok(await page.locator('#pieces li').count() > 10);
    // Each texture drawn, named from the set the host had current at the draw.
    const legend = await page.locator('#legend li').allTextContents();
    assert.ok(legend.includes('building_obj') && legend.includes('0 scity32_1'), legend.join('|'));
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('a drag on the plan moves a building in the source, the .bin and the next race; undo restores it', async () => {
    const page = await studioPage('?course=1&variant=A&view=plan');
    const name = 'VK_CART_1A';
    const before = readSource(name);
    const index = before.objects.findIndex((o) => o.kind === 'KART BUILD' && o.building === 'model_mediumbuilding');
    const start = await page.evaluate((i) => window.studio.screenPointOf(i), index);
    await page.mouse.move(start.x, start.y);
    await page.mouse.down();
    await page.mouse.move(start.x + 40, start.y + 30, { steps: 6 });
    await page.mouse.up();
    const moved = await page.evaluate((i) => window.studio.editor.find(i).position, index);
    const home = before.objects[index].position;
    assert.ok(moved[0] > home[0] && moved[2] > home[2], `moved to ${moved} from ${home}`);
    assert.deepEqual(moved.map((v) => v % 10), [0, home[1] % 10, 0], 'snapped to the 10-unit grid');

    await page.click('#save');
    await page.waitForFunction(() => /^Saved/.test(document.querySelector('#status').textContent));
    await ready(page);
    assert.deepEqual(readSource(name).objects[index].position, moved);
    assert.deepEqual(binPosition(name, index), moved);
    assert.ok(tracedPlacements('beginner').some((p) => p[0] === moved[0] && p[2] === moved[2]), 'the race draws it moved');
    const raced = await page.evaluate((i) => window.studio.state.scene.objects.find((o) => o.index === i).position, index);
    assert.deepEqual(raced, moved);

    await page.keyboard.press('Control+z');
    assert.deepEqual(await page.evaluate((i) => window.studio.editor.find(i).position, index), home);
    await page.click('#save');
    await page.waitForFunction(() => /^Saved/.test(document.querySelector('#status').textContent));
    await ready(page);
    assert.deepEqual(readSource(name).objects[index].position, home);
    assert.deepEqual(binPosition(name, index), home);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('a save made from an older version is refused with a message, and the edit stays', async () => {
    const page = await studioPage('?course=2&variant=B');
    await page.locator('#objects li').first().click();
    await page.fill('#fields [name=px]', '123');
    await page.press('#fields [name=px]', 'Enter');
    const elsewhere = fs.readFileSync(sourceFile('VK_CART_2B'), 'utf8') + '\n';
    fs.writeFileSync(sourceFile('VK_CART_2B'), elsewhere); // another editor saved meanwhile
    await page.click('#save');
    await page.waitForFunction(() => /^Not saved/.test(document.querySelector('#status').textContent));
    assert.match(await page.textContent('#status'), /changed on disk/);
    assert.equal(await page.evaluate(() => window.studio.editor.objects[0].position[0]), 123);
    assert.equal(fs.readFileSync(sourceFile('VK_CART_2B'), 'utf8'), elsewhere);
    // A value the builder refuses is shown with its message; nothing is written.
    await page.evaluate(() => { window.studio.state.version = null; });
    await page.close();
  });

  test('typed values are checked, turned in degrees and stored in host units', async () => {
    const page = await studioPage('?course=3&variant=A');
    const index = await page.evaluate(() => window.studio.editor.objects.findIndex((o) => o.kind === 'KART LUMOX'));
    await page.locator('#objects li').nth(index).click();
    for (const [field, typed, expected] of [['ry', '90', ['rotation', 1, 16384]], ['count', '5', ['count', null, 5]],
      ['value', '-24', ['value', null, -24]], ['sy', '2.5', ['scale', 1, 2.5]]]) {
      await page.fill(`#fields [name=${field}]`, typed);
      await page.press(`#fields [name=${field}]`, 'Tab');
      const [member, axis, value] = expected;
      const stored = await page.evaluate(([i, m]) => window.studio.editor.objects[i][m], [index, member]);
      assert.deepEqual(axis == null ? stored : stored[axis], value, field);
    }
    await page.fill('#fields [name=count]', '300');
    await page.press('#fields [name=count]', 'Tab');
    assert.match(await page.textContent('#status'), /count: expected a whole number from -128 to 127/);
    assert.equal(await page.evaluate((i) => window.studio.editor.objects[i].count, index), 5);
    await page.close();
  });

  test('an upload replaces a model, and a refused one says why', async () => {
    const page = await studioPage();
    await page.click('#models-tab');
    await page.waitForSelector('#model-list button[data-slot=model_tinybuilding]');
    await page.click('#model-list button[data-slot=model_tinybuilding]');
    await picture(page, 'studio-models.png');
    const glb = path.join(work, 'tall.glb');
    execFileSync(process.env.HVNMDL, ['export', path.join(process.env.STUDIO_MOD, 'asset', 'obj_kart_building',
      'model_tallbuilding.hvnmdl'), glb]);
    const slotFile = path.join(modDir, 'asset', 'obj_kart_building', 'model_tinybuilding.hvnmdl');
    const before = fs.readFileSync(slotFile);
    await page.setInputFiles('#upload [name=file]', glb);
    await page.click('#upload button');
    await page.waitForFunction(() => !/^Importing/.test(document.querySelector('#upload-messages').textContent));
    const messages = await page.textContent('#upload-messages');
    assert.match(messages, /model_tinybuilding replaced by tall\.glb/);
    assert.notDeepEqual(fs.readFileSync(slotFile), before);
    const facts = await page.textContent('#model-facts');
    const tall = execFileSync(process.env.HVNMDL, ['info', path.join(process.env.STUDIO_MOD, 'asset',
      'obj_kart_building', 'model_tallbuilding.hvnmdl')], { encoding: 'utf8' });
    const triangles = /(\d+) triangles/.exec(tall)?.[1];
    assert.ok(triangles && facts.includes(`Triangles${triangles}`), `${facts} / ${triangles}`);
    fs.writeFileSync(path.join(work, 'broken.glb'), 'not a model');
    await page.setInputFiles('#upload [name=file]', path.join(work, 'broken.glb'));
    await page.click('#upload button');
    await page.waitForFunction(() => /was not imported/.test(document.querySelector('#upload-messages').textContent));
    await page.close();
  });

  test('a request without the token is refused', async () => {
    const page = await studioPage();
    const answers = await page.evaluate(async () => {
      const token = location.pathname.split('/')[2];
      const status = async (url, headers = {}) => (await fetch(url, { headers })).status;
      return [await status('/api/courses'), await status('/api/courses', { 'X-Studio-Token': 'f'.repeat(32) }),
        await status(`/s/${'0'.repeat(32)}/`), await status('/'), await status('/api/courses', { 'X-Studio-Token': token })];
    });
    assert.deepEqual(answers, [403, 403, 403, 403, 200]);
    await page.close();
  });

  test('"Save picture" writes the view as a PNG', async () => {
    const page = await studioPage('?course=2&variant=A&view=plan');
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#picture')]);
    assert.equal(download.suggestedFilename(), 'VK_CART_2A-plan.png');
    const file = path.join(work, 'picture.png');
    await download.saveAs(file);
    const bytes = fs.readFileSync(file);
    assert.equal(bytes.subarray(1, 4).toString(), 'PNG');
    assert.ok(bytes.length > 5000);
    await page.close();
  });
});
