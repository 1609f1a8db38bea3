// node bench/playground.mjs URL EDIT: bench/playground.sh's browser half.
// In a headless Chromium (or Firefox ESR) with a profile of its own (so that nothing is
// cached), regenerates the text of the file EDIT through
// window.quine.regenerate: cold (the compiler fetched and compiled), then,
// after the warm-up that opening the editor starts (window.quine.warm),
// warm three times. For each: the time until the new program runs in the
// terminal (the bootstrap and C++11 passed, the result unchecked) and
// until every standard is checked. Then the memory the page holds, and the peak
// resident size of the browser's processes over the whole run. Prints
// "name value" lines.
import { readFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { launch } from '../tests/lib/browsers.mjs';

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
// QUINE_PLAYGROUND_ENGINE: chromium, firefox (Firefox ESR over WebDriver
// BiDi) or webkit (WebKitGTK over WebDriver), started by
// tests/lib/browsers.mjs with a profile of its own.
const engine = process.env.QUINE_PLAYGROUND_ENGINE || 'chromium';
const browser = await launch({ engine, width: 800, height: 600, limit: 30000 });
// Every process of the browser, by resident size (bytes).
function resident() {
  const pid = browser.process().pid;
  const tree = execFileSync('ps', ['-e', '-o', 'pid=,ppid=,rss='], { encoding: 'utf8' }).trim().split('\n')
    .map((line) => line.trim().split(/\s+/).map(Number));
  const ours = new Set([pid]);
  for (let grew = true; grew;) {
    grew = false;
    for (const [child, parent] of tree) if (ours.has(parent) && !ours.has(child)) { ours.add(child); grew = true; }
  }
  return tree.filter(([child]) => ours.has(child)).reduce((sum, [, , rss]) => sum + rss * 1024, 0);
}

try {
  const page = await browser.newPage();
  await page.goto(url, { waitUntil: 'load' });
  await page.waitForFunction(() => window.quine?.regenerate, { timeout: 60000 });
  const text = readFileSync(edit, 'utf8');
  // The browser's processes' resident size, sampled until the end.
  let peak = 0;
  const sampler = setInterval(() => { peak = Math.max(peak, resident()); }, 100);
  // Cold: at once, nothing loaded. Then the warm-up that opening the
  // editor starts (the compiler in every worker, the headers made), timed;
  // then warm, three times, the median kept.
  const runs = {};
  for (const name of ['cold', 'warm-up', 'warm', 'warm', 'warm']) {
    if (name === 'warm-up') {
      const ms = await page.evaluate(async () => {
        const started = performance.now();
        await window.quine.warm();
        return performance.now() - started;
      });
      console.log(`warm-up ${(ms / 1000).toFixed(2)}`);
      const compilers = await page.evaluate(() => window.quine.compilers());
      console.log(`compilers ${compilers.count} ${compilers.alone.toFixed(0)} ${compilers.together.map((ms) => ms.toFixed(0)).join(',')}`);
      continue;
    }
    const result = await page.evaluate(async (text) => {
      const message = document.getElementById('pg-message');
      let running = null;
      const started = performance.now();
      const watch = new MutationObserver(() => {
        if (running === null && message.dataset.state === 'unchecked') running = performance.now() - started;
      });
      watch.observe(message, { attributes: true, attributeFilter: ['data-state'] });
      const result = await window.quine.regenerate(text);
      watch.disconnect();
      return { ok: result.ok, message: result.message, running, ms: performance.now() - started };
    }, text);
    if (!result.ok) throw new Error(`the page refused the edit: ${result.message}`);
    if (result.running === null) throw new Error('the page never ran the result before it was checked');
    (runs[name] ??= []).push(result);
  }
  const median = (values) => values.sort((a, b) => a - b)[Math.floor(values.length / 2)];
  for (const [name, results] of Object.entries(runs)) {
    console.log(`${name}-running ${(median(results.map((r) => r.running)) / 1000).toFixed(2)}`);
    console.log(`${name}-checked ${(median(results.map((r) => r.ms)) / 1000).toFixed(2)}`);
    console.log(`${name}-all ${results.map((r) => `${(r.running / 1000).toFixed(2)}/${(r.ms / 1000).toFixed(2)}`).join(' ')}`);
  }
  clearInterval(sampler);
  peak = Math.max(peak, resident());
  console.log(`peak ${peak}`);
  // What the page's agent holds, its workers (the compilers) included,
  // where the engine can say (Chromium).
  const memory = await page.evaluate(async () =>
    (performance.measureUserAgentSpecificMemory ? (await performance.measureUserAgentSpecificMemory()).bytes : null));
  if (memory !== null) console.log(`memory ${memory}`);
  console.log(`rss ${resident()}`);
} finally {
  await browser.close();
}
