// node bench/playground.mjs URL EDIT: bench/playground.sh's browser half.
// In a headless Chromium with a profile of its own (so that nothing is
// cached), regenerates the text of the file EDIT twice through
// window.quine.regenerate: cold (the compiler fetched and compiled) and
// warm; then the memory the page holds. Prints "name value" lines.
import { createRequire } from 'node:module';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { execFileSync } from 'node:child_process';

const usage = 'usage: node bench/playground.mjs URL EDIT';
const args = process.argv.slice(2);
if (args.includes('--help') || args.includes('-h')) {
  console.log(usage);
  process.exit(0);
}
// A refusal comes before a browser is started or a folder made.
const option = args.find((arg) => arg.startsWith('-'));
const refusal = option !== undefined ? `no such option: ${option}`
  : args.length !== 2 ? `takes URL and EDIT, not ${args.length} argument(s)` : null;
if (refusal) {
  console.error(`playground.mjs: ${refusal}`);
  console.error(usage);
  process.exit(2);
}
const [url, edit] = args;
const require = createRequire(join(process.env.QUINE_NODE_MODULES, 'package.json'));
const puppeteer = require('puppeteer-core');
const executablePath = process.env.QUINE_CHROMIUM ||
  execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
const profile = mkdtempSync(join(tmpdir(), 'playground-bench-'));
const browser = await puppeteer.launch({
  executablePath,
  headless: true,
  userDataDir: profile,
  args: ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update',
    ...(process.getuid?.() === 0 ? ['--no-sandbox'] : [])],
  protocolTimeout: 600000,
});
try {
  const page = await browser.newPage();
  await page.goto(url, { waitUntil: 'load' });
  await page.waitForFunction(() => window.quine?.regenerate, { timeout: 60000 });
  const text = readFileSync(edit, 'utf8');
  for (const name of ['cold', 'warm']) {
    const result = await page.evaluate(async (text) => {
      const started = performance.now();
      const result = await window.quine.regenerate(text);
      return { ok: result.ok, message: result.message, ms: performance.now() - started };
    }, text);
    if (!result.ok) throw new Error(`the page refused the edit: ${result.message}`);
    console.log(`${name} ${(result.ms / 1000).toFixed(2)}`);
  }
  // What the page's agent holds, its workers (the compiler's) included.
  const memory = await page.evaluate(async () => (await performance.measureUserAgentSpecificMemory()).bytes);
  console.log(`memory ${memory}`);
  const { metrics } = await (await page.createCDPSession()).send('Performance.getMetrics').catch(() => ({ metrics: [] }));
  const heap = metrics.find((metric) => metric.name === 'JSHeapTotalSize');
  if (heap) console.log(`heap ${heap.value}`);
  // Every process of the browser, by resident size.
  const pid = browser.process().pid;
  const tree = execFileSync('ps', ['-e', '-o', 'pid=,ppid=,rss='], { encoding: 'utf8' }).trim().split('\n')
    .map((line) => line.trim().split(/\s+/).map(Number));
  const ours = new Set([pid]);
  for (let grew = true; grew;) {
    grew = false;
    for (const [child, parent] of tree) if (ours.has(parent) && !ours.has(child)) { ours.add(child); grew = true; }
  }
  console.log(`rss ${tree.filter(([child]) => ours.has(child)).reduce((sum, [, , rss]) => sum + rss * 1024, 0)}`);
} finally {
  await browser.close();
  rmSync(profile, { recursive: true, force: true });
}
