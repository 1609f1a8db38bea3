// node bench/page-flood.mjs URL SECONDS
//
// The page with a program that writes without end, as bench/page-flood.sh
// serves it (tests/fixtures/flood.cpp's module in the program's place):
// how fast the terminal takes what it writes, the page's memory meanwhile,
// and how long Ctrl-C takes to end it, from the key to the status shown.
// Prints one figure a line. Needs QUINE_NODE_MODULES (puppeteer-core) and
// Chromium (QUINE_CHROMIUM, or chromium on PATH), started by
// tests/lib/browsers.mjs.
import { launch } from '../tests/lib/browsers.mjs';

const usage = 'usage: node bench/page-flood.mjs URL SECONDS';
const args = process.argv.slice(2);
if (args.includes('--help') || args.includes('-h')) {
  console.log(usage);
  process.exit(0);
}
// A refusal comes before a browser is started.
const option = args.find((arg) => arg.startsWith('-'));
const refusal = option !== undefined ? `no such option: ${option}`
  : args.length !== 2 ? `takes URL and SECONDS, not ${args.length} argument(s)`
    : !/^[1-9][0-9]*$/.test(args[1]) ? `SECONDS must be a positive number, not ${JSON.stringify(args[1])}` : null;
if (refusal) {
  console.error(`page-flood.mjs: ${refusal}`);
  console.error(usage);
  process.exit(2);
}
const [url, seconds] = [args[0], Number(args[1])];
const browser = await launch({ engine: 'chromium', width: 800, height: 600 });
const mib = (bytes) => (bytes / (1 << 20)).toFixed(1);
try {
  const page = await browser.newPage();
  const cdp = await page.createCDPSession();
  const memory = async () => {
    await cdp.send('HeapProfiler.collectGarbage');
    const { usedSize, backingStorageSize } = await cdp.send('Runtime.getHeapUsage');
    return usedSize + (backingStorageSize ?? 0);
  };
  await page.goto(url, { waitUntil: 'load' });
  await page.waitForFunction(() => document.getElementById('status').dataset.state === 'running', { timeout: 60000 });
  const start = await page.evaluate(() => [performance.now(), window.quine.outputLength()]);
  let most = 0;
  for (let second = 0; second < seconds; second++) {
    await new Promise((done) => setTimeout(done, 1000));
    most = Math.max(most, await memory());
  }
  const end = await page.evaluate(() => [performance.now(), window.quine.outputLength()]);
  console.log(`drawn: ${mib(end[1] - start[1])} MiB in ${((end[0] - start[0]) / 1000).toFixed(1)} s, ` +
    `${mib((end[1] - start[1]) / ((end[0] - start[0]) / 1000))} MiB/s`);
  console.log(`the page's memory, most after a garbage collection, each second: ${mib(most)} MiB`);
  // From the key's event to the status that says the program has ended,
  // both timed in the page.
  await page.evaluate(() => {
    window.ctrlC = new Promise((done) => {
      let pressed;
      addEventListener('keydown', () => { pressed ??= performance.now(); }, { capture: true });
      new MutationObserver(() => {
        if (document.getElementById('status').dataset.state === 'interrupted') done(performance.now() - pressed);
      }).observe(document.getElementById('status'), { attributes: true });
    });
  });
  await page.focus('.xterm-helper-textarea');
  await page.keyboard.down('Control');
  await page.keyboard.press('c');
  await page.keyboard.up('Control');
  console.log(`Ctrl-C, from the key to the status: ${(await page.evaluate(() => window.ctrlC)).toFixed(0)} ms`);
  console.log(`the page's memory after it: ${mib(await memory())} MiB`);
} finally {
  await browser.close();
}
