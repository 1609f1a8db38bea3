// node browser-check.mjs MODE URL [FILE [KEYS]]
//
// Opens the page at URL in a browser (QUINE_BROWSER, below), headless,
// and checks it as a reader would see it:
//   run         the terminal shows the source (QUINE_SOURCE) exactly, as a
//               terminal shows it; the program waits, with no exit status,
//               for 2 s; Enter ends it with status 0, and the page says that
//               what it wrote is quine.cpp byte for byte
//   unisolated  served without the isolation headers, the page says why it
//               cannot run the program, and runs nothing
//   not-isolating  as run, in an engine made to isolate nothing and to have
//               no SharedArrayBuffer (not in WebKitGTK: WebDriver cannot
//               change a page before its scripts run)
//   from-disk   opened as a file:// URL, the page says that it has to be
//               served, and how
//   picture     as run up to the pause, then a screenshot of the page into
//               FILE
//   ends        for a program that ends without input: prints the page's
//               status once it has ended, the exit status shown, and the
//               terminal's last line that is not blank
//   interrupt   as ends, with Ctrl-C typed once the program runs
//   enter       once the program waits, presses Enter, and prints the
//               page's status once it has ended
//   flood       for tests/fixtures/flood.cpp's module, which writes numbered
//               lines without end: the page's memory (its V8 heap and the
//               array buffers it holds, after a garbage collection) at each
//               16 MiB written up to 64 MiB, then again once Ctrl-C has
//               ended the program; fails past 32 MiB. Then the terminal's
//               last lines are to be whole and numbered one after another,
//               and the first MiB it wrote (window.quine.output()) lines 1,
//               2, 3 and on, byte for byte
//   lines       as ends, for flood.cpp's module built to end: then the
//               first MiB it wrote is checked as for flood
//   type        for tests/fixtures/reads.cpp's module, which writes back
//               each read ("N:" and its N bytes): once it waits, types KEYS
//               and waits until the program has ended. KEYS is a JSON list:
//               a string is typed as text; {"press": KEY, "with": [MODIFIER]}
//               presses a key with its modifiers held, as puppeteer names
//               them; {"keys": TEXT} presses the key of each character of
//               TEXT in turn; {"input": DATA} has the terminal send DATA as if
//               typed (its replies to a program's queries come so);
//               {"shown": TEXT} waits until the terminal's text ends
//               with TEXT (rows joined by line feeds). FILE gets the bytes the program read, FILE.screen the
//               terminal's text; it prints the page's status, the exit
//               status, each read's size, and each read that holds part of
//               a UTF-8 character
// Fails with status 1 and what it found. The browser is QUINE_BROWSER's
// engine (chromium, firefox or webkit; chromium where unset), started by
// tests/lib/browsers.mjs; its packages come from QUINE_NODE_MODULES (npm
// ci's folder). The modes that read the page's memory (flood) need
// Chromium's CDP. Every wait has a limit, QUINE_WAIT_LIMIT seconds (60).
import { readFileSync, writeFileSync } from 'node:fs';
import { launch } from '../lib/browsers.mjs';

const [mode, url, file, keys] = process.argv.slice(2);
const limit = 1000 * Number(process.env.QUINE_WAIT_LIMIT || 60);
const engine = process.env.QUINE_BROWSER || 'chromium';

function fail(message) {
  console.error(`browser-check: ${message}`);
  process.exitCode = 1;
  throw new Error(message);
}

// What a terminal of 8-column tab stops shows of the source: each line with
// its tabs expanded, no trailing blanks.
function shownSource() {
  return readFileSync(process.env.QUINE_SOURCE, 'latin1').split('\n').map((line) => {
    let shown = '';
    for (const character of line) shown += character === '\t' ? ' '.repeat(8 - (shown.length % 8)) : character;
    return shown.trimEnd();
  }).join('\n');
}

// The terminal's text, its rows broken by the width joined again, trailing
// blanks and blank rows dropped.
function screenText(page) {
  return page.evaluate(() => {
    const buffer = window.quine.terminal.buffer.active;
    const lines = [];
    for (let i = 0; i < buffer.length; i++) {
      const row = buffer.getLine(i);
      const text = row.translateToString(false);
      if (row.isWrapped && lines.length) lines[lines.length - 1] += text;
      else lines.push(text);
    }
    return lines.map((line) => line.trimEnd()).join('\n').replace(/\n+$/, '');
  });
}

// The reads that tests/fixtures/reads.cpp's module wrote back: "N:" and N
// bytes each.
function readsOf(output) {
  const reads = [];
  for (let at = 0; at < output.length;) {
    const colon = output.indexOf(0x3a, at);
    const count = colon < 0 ? NaN : Number(output.subarray(at, colon).toString('latin1'));
    if (!/^[0-9]+$/.test(output.subarray(at, Math.max(at, colon)).toString('latin1')) || colon + 1 + count > output.length) {
      fail(`the program's output is not a list of reads at byte ${at}: ${JSON.stringify(output.subarray(at, at + 40).toString('latin1'))}`);
    }
    reads.push(output.subarray(colon + 1, colon + 1 + count));
    at = colon + 1 + count;
  }
  return reads;
}

const status = (page) => page.$eval('#status', (s) => ({ state: s.dataset.state, verdict: s.dataset.verdict ?? null,
  exitStatus: s.dataset.exitStatus ?? null, text: s.textContent }));

// Waits until the page's status has left the states in BUSY; returns it.
async function settled(page, busy) {
  await page.waitForFunction((busy) => !busy.includes(document.getElementById('status').dataset.state),
    { timeout: limit, polling: 50 }, busy);
  return status(page);
}

// The page's memory, once garbage is collected: its V8 heap, and the
// array buffers it holds outside it (where the bytes a program wrote would
// be kept), in MiB.
async function memory(cdp) {
  await cdp.send('HeapProfiler.collectGarbage');
  const { usedSize, backingStorageSize } = await cdp.send('Runtime.getHeapUsage');
  return (usedSize + (backingStorageSize ?? 0)) / (1 << 20);
}

// See flood above.
async function flood(page) {
  const bound = 32;
  const cdp = await page.createCDPSession();
  const written = () => page.evaluate(() => window.quine.outputLength?.() ?? window.quine.output().length);
  await settled(page, ['loading']);
  const heaps = [];
  for (let mib = 16; mib <= 64; mib += 16) {
    await page.waitForFunction((want) => (window.quine.outputLength?.() ?? window.quine.output().length) >= want,
      { timeout: limit, polling: 100 }, mib << 20);
    const heap = await memory(cdp);
    console.log(`written: ${((await written()) / (1 << 20)).toFixed(1)} MiB, the page's memory: ${heap.toFixed(1)} MiB`);
    heaps.push(heap);
  }
  await page.focus('.xterm-helper-textarea');
  await page.keyboard.down('Control');
  await page.keyboard.press('c');
  await page.keyboard.up('Control');
  const end = await settled(page, ['loading', 'running']);
  console.log(`end: ${end.state}: ${end.text}`);
  // What the terminal holds still to draw, drawn.
  await page.evaluate(() => new Promise((done) => window.quine.terminal.write('', done)));
  const after = await memory(cdp);
  console.log(`after Ctrl-C, the page's memory: ${after.toFixed(1)} MiB`);
  if (end.state !== 'interrupted') fail(`expected Ctrl-C to end the program, but the status is ${end.state}: ${end.text}`);
  if (Math.max(...heaps, after) > bound) fail(`the page's memory went past ${bound} MiB`);

  // The rows before Ctrl-C's: lines whole, none lost, none twice.
  const rows = (await screenText(page)).split('\n');
  while (rows.length && !/^line [0-9]+: a program that writes without end$/.test(rows[rows.length - 1])) rows.pop();
  const shape = /^line ([0-9]+): a program that writes without end$/;
  let number;
  rows.forEach((row, i) => {
    const match = shape.exec(row);
    if (!match) fail(`the terminal's row ${i + 1} of ${rows.length} is not a whole line: ${JSON.stringify(row)}`);
    if (number !== undefined && Number(match[1]) !== number + 1) fail(`line ${match[1]} follows line ${number}`);
    number = Number(match[1]);
  });
  if (rows.length < 500) fail(`only ${rows.length} whole lines are shown`);
  console.log(`the terminal shows ${rows.length} whole lines, numbered one after another, up to line ${number}`);
  await numberedStart(page);
}

// The start of what flood.cpp's module wrote, as the page kept it: its
// first MiB (or all of it), byte for byte its lines 1, 2, 3 and on.
async function numberedStart(page) {
  const kept = await page.evaluate(() => {
    const bytes = window.quine.output();
    let text = '';
    for (let at = 0; at < bytes.length; at += 4096) text += String.fromCharCode(...bytes.subarray(at, at + 4096));
    return text;
  });
  const total = await page.evaluate(() => window.quine.outputLength());
  if (kept.length !== Math.min(total, 1 << 20)) fail(`the page kept ${kept.length} of ${total} bytes, not the first MiB`);
  let expected = '';
  for (let line = 1; expected.length < kept.length; line++) expected += `line ${line}: a program that writes without end\n`;
  expected = expected.slice(0, kept.length);
  if (kept !== expected) {
    let at = 0;
    while (kept[at] === expected[at]) at++;
    fail(`the first ${kept.length} bytes it wrote differ at byte ${at + 1}:\n` +
      `expected: ${JSON.stringify(expected.slice(at, at + 60))}\nkept:     ${JSON.stringify(kept.slice(at, at + 60))}`);
  }
  console.log(`the first ${kept.length} bytes it wrote are its numbered lines, byte for byte`);
}

const browser = await launch({ engine, width: 1100, height: 760, limit });
try {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  if (mode === 'not-isolating') {
    // An engine that isolates no page and has no SharedArrayBuffer, made
    // so before the page's scripts run.
    await page.evaluateOnNewDocument(() => {
      delete globalThis.SharedArrayBuffer;
      Object.defineProperty(globalThis, 'crossOriginIsolated', { value: false });
    });
  }
  await page.goto(url, { timeout: limit, waitUntil: 'load' });
  if (mode === 'not-isolating') {
    console.log(`conditions: ${await page.evaluate(() =>
      `isolated ${self.crossOriginIsolated}, SharedArrayBuffer ${typeof SharedArrayBuffer}`)}`);
  }

  if (mode === 'ends' || mode === 'interrupt' || mode === 'lines') {
    if (mode === 'interrupt') {
      await settled(page, ['loading']);
      await page.focus('.xterm-helper-textarea');
      await page.keyboard.down('Control');
      await page.keyboard.press('c');
      await page.keyboard.up('Control');
    }
    const end = await settled(page, ['loading', 'running']);
    console.log(`end: ${end.state}: ${end.text}`);
    console.log(`exit status: ${end.exitStatus ?? 'none'}`);
    console.log(`last line shown: ${(await screenText(page)).split('\n').pop()}`);
    if (mode === 'lines') await numberedStart(page);
  } else if (mode === 'type') {
    const now = await settled(page, ['loading', 'running']);
    if (now.state !== 'waiting') fail(`expected the program to wait for input, but the status is ${now.state}: ${now.text}`);
    await page.focus('.xterm-helper-textarea');
    for (const key of JSON.parse(keys)) {
      if (typeof key === 'string') {
        // As an input method gives text: in Chromium an insertion of its
        // own; elsewhere (WebDriver has keys alone) the textarea's input
        // event, as the engine fires it for an insertion.
        if (engine === 'chromium') await page.keyboard.sendCharacter(key);
        else {
          await page.evaluate((text) => document.activeElement.dispatchEvent(
            new InputEvent('input', { data: text, inputType: 'insertText', bubbles: true })), key);
        }
      } else if (key.keys !== undefined) {
        await page.keyboard.type(key.keys);
      } else if (key.input !== undefined) {
        await page.evaluate((data) => window.quine.terminal.input(data), key.input);
      } else if (key.shown !== undefined) {
        await page.waitForFunction((text) => {
          const buffer = window.quine.terminal.buffer.active;
          const rows = [];
          for (let i = 0; i <= buffer.baseY + buffer.cursorY; i++) rows.push(buffer.getLine(i).translateToString(true));
          return rows.join('\n').trimEnd().endsWith(text);
        }, { timeout: limit, polling: 20 }, key.shown);
      } else {
        for (const modifier of key.with ?? []) await page.keyboard.down(modifier);
        await page.keyboard.press(key.press);
        for (const modifier of key.with ?? []) await page.keyboard.up(modifier);
      }
    }
    const end = await settled(page, ['waiting', 'running']);
    console.log(`end: ${end.state}: ${end.text}`);
    console.log(`exit status: ${end.exitStatus ?? 'none'}`);
    const output = Buffer.from(await page.evaluate(() => Array.from(window.quine.output())));
    const reads = readsOf(output);
    console.log(`reads: ${reads.map((read) => read.length).join(' ')}`);
    const decoder = new TextDecoder('utf-8', { fatal: true });
    reads.forEach((read, i) => {
      try {
        decoder.decode(read);
      } catch {
        console.log(`read ${i + 1} of ${reads.length} (${read.length} bytes) holds part of a UTF-8 character`);
      }
    });
    writeFileSync(file, Buffer.concat(reads));
    writeFileSync(`${file}.screen`, `${await screenText(page)}\n`);
  } else if (mode === 'from-disk') {
    const now = await settled(page, ['loading']);
    console.log(`status: ${now.state}: ${now.text}`);
    if (now.state !== 'unavailable') fail(`expected the page to say it has to be served, but its status is ${now.state}`);
  } else if (mode === 'enter') {
    const now = await settled(page, ['loading', 'running']);
    if (now.state !== 'waiting') fail(`expected the program to wait for Enter, but the status is ${now.state}: ${now.text}`);
    await page.focus('.xterm-helper-textarea');
    await page.keyboard.press('Enter');
    const end = await settled(page, ['waiting', 'running']);
    console.log(`end: ${end.state} ${end.verdict}: ${end.text}`);
  } else if (mode === 'flood') {
    await flood(page);
  } else if (mode === 'unisolated') {
    const now = await settled(page, ['loading']);
    console.log(`status: ${now.state}: ${now.text}`);
    if (now.state !== 'unavailable') fail(`expected the page to say it cannot run the program, but its status is ${now.state}`);
    if (!/Cross-Origin-Opener-Policy/.test(now.text)) fail('the message does not name the headers it needs');
  } else {
    const now = await settled(page, ['loading', 'running']);
    console.log(`status: ${now.state}: ${now.text}`);
    if (now.state !== 'waiting') fail(`expected the program to wait for Enter, but the status is ${now.state}: ${now.text}`);
    const expected = shownSource();
    const shown = await screenText(page);
    if (shown !== expected) {
      let at = 0;
      while (at < shown.length && shown[at] === expected[at]) at++;
      fail(`the terminal does not show the source: first difference at character ${at}:\n` +
        `expected: ${JSON.stringify(expected.slice(at, at + 60))}\nshown:    ${JSON.stringify(shown.slice(at, at + 60))}`);
    }
    console.log(`the terminal shows the source: ${shown.split('\n').length} lines`);

    if (mode === 'picture') {
      await page.setViewport({ width: 1100, height: 680 });
      await page.screenshot({ path: file });
      console.log(`wrote ${file}`);
    } else {
      await new Promise((done) => setTimeout(done, 2000));
      const later = await status(page);
      if (later.state !== 'waiting' || later.exitStatus !== null) {
        fail(`2 s on, without Enter, the status is ${later.state}: ${later.text}`);
      }
      console.log('2 s on it still waits, no exit status shown');
      await page.focus('.xterm-helper-textarea');
      await page.keyboard.press('Enter');
      const end = await settled(page, ['waiting', 'running']);
      console.log(`after Enter: ${end.state}: ${end.text}`);
      if (end.state !== 'exited' || end.exitStatus !== '0') fail(`expected exit status 0 after Enter, got ${end.state} ${end.exitStatus}`);
      if (end.verdict !== 'identical') fail(`the page says the output is not quine.cpp: ${end.text}`);
    }
  }
  if (errors.length) fail(`the page threw: ${errors.join('; ')}`);
} catch (error) {
  if (!process.exitCode) {
    console.error(`browser-check: ${error.message}`);
    process.exitCode = 1;
  }
} finally {
  await browser.close();
}
