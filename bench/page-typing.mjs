// node bench/page-typing.mjs URL BYTES
//
// The page's terminal with a long paste, as bench/page-typing.sh serves it
// (tests/fixtures/reads.cpp's module in the program's place): the time, in
// the page, to draw a paste of BYTES bytes on one line, to take back its
// last character (Backspace) and the whole line (Ctrl-U), and to hand a
// pasted line of BYTES bytes to the program and have it written back.
// Prints one figure a line. Needs QUINE_NODE_MODULES (puppeteer-core) and
// Chromium (QUINE_CHROMIUM, or chromium on PATH), started by
// tests/lib/browsers.mjs.
import { launch } from '../tests/lib/browsers.mjs';

const usage = 'usage: node bench/page-typing.mjs URL BYTES';
const args = process.argv.slice(2);
if (args.includes('--help') || args.includes('-h')) {
  console.log(usage);
  process.exit(0);
}
// A refusal comes before a browser is started.
const refusal = args.find((arg) => arg.startsWith('-')) !== undefined
  ? `no such option: ${args.find((arg) => arg.startsWith('-'))}`
  : args.length !== 2 ? `takes URL and BYTES, not ${args.length} argument(s)`
    : !/^[1-9][0-9]*$/.test(args[1]) ? `BYTES must be a positive number, not ${JSON.stringify(args[1])}` : null;
if (refusal) {
  console.error(`page-typing.mjs: ${refusal}`);
  console.error(usage);
  process.exit(2);
}
const [url, bytes] = [args[0], Number(args[1])];
const browser = await launch({ engine: 'chromium', width: 800, height: 600 });
try {
  const page = await browser.newPage();
  await page.goto(url, { waitUntil: 'load' });
  await page.waitForFunction(() => document.getElementById('status').dataset.state === 'waiting', { timeout: 60000 });
  // Each action is timed from the keys until the terminal has drawn all
  // that they caused: an erase that waited for the places it needed writes
  // in a callback of its own, so three empty writes are awaited in turn.
  const timed = (action, argument) => page.evaluate(async (action, argument) => {
    const terminal = window.quine.terminal;
    const drawn = () => new Promise((done) => terminal.write('', done));
    const start = performance.now();
    if (action === 'paste') terminal.paste(argument);
    else terminal.input(argument);
    for (let i = 0; i < 3; i++) await drawn();
    if (action === 'line') {
      const want = String(argument.length).length + 1 + argument.length - 1 + 1; // "N:" and the line
      while (window.quine.outputLength() < want) await new Promise((done) => setTimeout(done, 1));
    }
    return performance.now() - start;
  }, action, argument);
  const line = 'y'.repeat(bytes);
  const figures = [
    [`paste of ${bytes} bytes drawn`, await timed('paste', line)],
    ['Backspace after it drawn', await timed('input', '\x7f')],
    ['Ctrl-U after it drawn', await timed('input', '\x15')],
    [`line of ${bytes} bytes pasted, Enter, and written back by the program`, await timed('line', line + '\r')],
  ];
  for (const [what, ms] of figures) console.log(`${what}: ${ms.toFixed(0)} ms`);
} finally {
  await browser.close();
}
