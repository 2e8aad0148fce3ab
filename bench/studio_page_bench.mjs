// The studio page's two waits, in Debian's headless chromium against the
// build's `kartemu studio`: from opening the page to its first scene drawn,
// and from "Save" to the raced scene drawn again, on the course with the most
// objects. Prints each figure as the range over every repetition.
//
//   node bench/studio_page_bench.mjs [REPETITIONS]   (make bench runs it)
//   KARTEMU=COMMAND node bench/studio_page_bench.mjs  (another emulator)
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchOptions, whichChromium } from '../tests/studio/browser.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const build = path.join(root, 'build', 'linux32');
const require = createRequire(path.join(root, 'build', 'npm', 'node_modules', '.'));
const repetitions = Number(process.argv[2] || 5);

let chromium;
try {
  ({ chromium } = require('playwright-core'));
} catch {
  console.log('studio page: not measured (playwright-core missing: run scripts/setup)');
  process.exit(0);
}
if (!whichChromium()) {
  console.log('studio page: not measured (no chromium on PATH: run scripts/setup)');
  process.exit(0);
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'studio-bench-'));
fs.cpSync(path.join(build, 'mod'), path.join(work, 'mod'), { recursive: true });
fs.cpSync(path.join(root, 'content'), path.join(work, 'content'), { recursive: true });
// KARTEMU names another emulator command ("wine .../kartemu.exe").
const [program, ...words] = (process.env.KARTEMU || path.join(build, 'bin', 'kartemu')).split(' ');
const server = spawn(program,
  [...words, 'studio', '--mod', path.join(work, 'mod'), '--content', path.join(work, 'content'), '--port', '0'],
  { stdio: ['ignore', 'pipe', 'inherit'] });
const base = await new Promise((resolve) => {
  let out = '';
  server.stdout.on('data', (data) => {
    out += data;
    const match = /^Studio: (\S+)$/m.exec(out);
    if (match) {
      server.removeAllListeners('exit'); // from here on the bench ends it
      resolve(match[1]);
    }
  });
  server.on('exit', (code) => {
    console.log(`studio page: not measured (kartemu studio stopped with status ${code})`);
    fs.rmSync(work, { recursive: true, force: true });
    process.exit(1);
  });
});

// The course whose object set is longest.
const largest = fs.readdirSync(path.join(work, 'content', 'object_sets')).filter((name) => /^VK_CART_\d[AB]\.json$/.test(name))
  .map((name) => [name, JSON.parse(fs.readFileSync(path.join(work, 'content', 'object_sets', name), 'utf8')).objects.length])
  .sort((a, b) => b[1] - a[1])[0];
const [, course, variant] = /^VK_CART_(\d)([AB])/.exec(largest[0]);

const browser = await chromium.launch(launchOptions(whichChromium()));
const ready = (page) => page.waitForFunction(() => document.body.dataset.ready === 'true', null, { timeout: 60000 });
const first = [], refresh = [];
try {
  // One tab, as a maker keeps it; each repetition opens the page anew in it.
  const page = await browser.newPage({ viewport: { width: 1280, height: 760 } });
  await page.goto(base);
  await ready(page);
  const address = `${page.url().split('?')[0]}?course=${course}&variant=${variant}`;
  for (let i = 0; i < repetitions; i++) {
    await page.goto(address);
    await ready(page);
    // The page's own clock: from the moment the page was asked for.
    first.push(Number(await page.evaluate(() => document.body.dataset.readyAt)));
    const clicked = await page.evaluate(() => {
      document.querySelector('#save').click();
      return performance.now();
    });
    await page.waitForFunction(() => /^Saved/.test(document.querySelector('#status').textContent) &&
      document.body.dataset.ready === 'true', null, { timeout: 60000 });
    refresh.push(Number(await page.evaluate(() => document.body.dataset.readyAt)) - clicked);
  }
} finally {
  await browser.close();
  server.kill();
  fs.rmSync(work, { recursive: true, force: true });
}
const range = (values) => `${Math.round(Math.min(...values))} to ${Math.round(Math.max(...values))} ms`;
console.log(`studio page, course ${course}${variant} (${largest[1]} objects), ${repetitions} repetitions:`);
console.log(`  open to first scene drawn      ${range(first)}   (goal: at most 1000 ms)`);
console.log(`  save to raced scene drawn      ${range(refresh)}   (goal: at most 300 ms)`);
