// node playground-check.mjs URL OUT SCENARIO...
//
// Opens the page at URL in one headless browser (QUINE_PLAYGROUND_ENGINE,
// below) and plays each SCENARIO in it in turn, on the one warmed page, writing what
// it saw into OUT/SCENARIO/ for tests/playground.bats to judge; nothing
// here judges but what only a browser can see. A scenario that could not
// be played leaves OUT/SCENARIO/error. Scenarios:
//   comment     an added comment line regenerated, its program run in the
//               terminal to the pause and ended with Enter
//   unused      an unused variable
//   trigraph    a trigraph in a comment (C++11 and C++14 read it)
//   loop        a program that never ends, and the page answering meanwhile
//   editor      the editor opened, typed into, and its folded literal tried;
//               the compiler fetched meanwhile
//   typed       as a user does, the literal folded: Back to the original,
//               a line typed, Regenerate clicked, what it showed first and
//               the editor read, Enter pressed in the terminal, the result
//               downloaded
//   later       as a user does: an edit that C++11 takes and C++20 does
//               not, Regenerate clicked: the result runs, then is taken back
//   refused     as a user does: an unused variable typed, Regenerate
//               clicked and refused, the editor read, Download tried, then
//               Back to the original
//   literal     as a user does, the literal shown: an edit typed inside it,
//               Regenerate clicked, the editor read
//   native-N    the edits in QUINE_PLAYGROUND_EDITS (a folder of *.cpp),
//               regenerated: each one's result
//   link        as a user does: a line typed, "Link to this edit" clicked,
//               its address opened in the page afresh; the editor, the
//               message and the requests that opening made
//   bad-links   a link made by the page, cut short or spoilt four ways,
//               each opened afresh: the editor and the message
//   link-during a link opened in the tab while a clicked Regenerate runs:
//               the page's words in order, the editor after
//   verdict     quine.wasm run in the terminal against another text
//   no-shared-memory  the page opened in a second tab whose engine has no
//               SharedArrayBuffer (taken away before the page's scripts
//               run), its program run to the pause and ended with Enter
//   reload      the page reloaded and an edit regenerated again
//   picture     an edit regenerated and running, its screenshot
// Every request the page makes goes to OUT/requests (URL a line, as sent:
// without its fragment; in WebKitGTK, the page's own, not its workers'),
// those made before the first scenario to OUT/requests-at-open, and each
// that leaves its origin to OUT/outside. The loop and picture scenarios
// need Chromium (its workers listed, its screenshots). The packages come
// from QUINE_NODE_MODULES. Every wait has a limit of QUINE_WAIT_LIMIT
// seconds (60), a regenerate ten times that.
import { appendFileSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launch } from '../lib/browsers.mjs';

const [url, out, ...scenarios] = process.argv.slice(2);
const limit = 1000 * Number(process.env.QUINE_WAIT_LIMIT || 60);
const origin = new URL(url).origin;

mkdirSync(out, { recursive: true });
writeFileSync(join(out, 'requests'), '');
writeFileSync(join(out, 'outside'), '');

// QUINE_PLAYGROUND_ENGINE: chromium (over CDP), firefox (Firefox ESR, over
// WebDriver BiDi) or webkit (WebKitGTK, over classic WebDriver): started by
// tests/lib/browsers.mjs.
const engine = process.env.QUINE_PLAYGROUND_ENGINE || 'chromium';
const browser = await launch({ engine, width: 1100, height: 900, limit });

let page = await browser.newPage();
const errors = [];
page.on('pageerror', (error) => errors.push(error.message));
function requested(address) {
  // What is sent: the address without its fragment, which no request
  // carries (Puppeteer's keeps it).
  const sent = address.replace(/#.*$/s, '');
  appendFileSync(join(out, 'requests'), `${sent}\n`);
  if (!sent.startsWith('data:') && !sent.startsWith('blob:') && new URL(sent).origin !== origin) {
    appendFileSync(join(out, 'outside'), `${sent}\n`);
  }
}
page.on('request', (request) => requested(request.url()));
// Classic WebDriver sees no request: there the page's own Resource Timing
// tells what it fetched (its workers' fetches not among them), noted
// where the requests are read, and before each page is left.
let noted = 0;
async function note() {
  if (!page.requests) return;
  const all = await page.requests();
  for (const address of all.slice(noted)) requested(address);
  noted = all.length;
}
async function goto(address) {
  await note();
  await page.goto(address, { timeout: limit, waitUntil: 'load' });
  noted = 0;
}

async function open() {
  await goto(url);
  await page.waitForFunction(() => window.quine?.regenerate, { timeout: limit, polling: 50 });
}

const original = () => page.evaluate(() => window.quine.original);

// Regenerates TEXT through window.quine.regenerate; keeps the edit, the
// result, the message, the checks listed and the compiler's progress in DIR.
async function regenerate(dir, text) {
  writeFileSync(join(dir, 'edit.cpp'), text);
  const started = Date.now();
  const result = await page.evaluate((text) => window.quine.regenerate(text), text);
  writeFileSync(join(dir, 'seconds'), `${((Date.now() - started) / 1000).toFixed(1)}\n`);
  writeFileSync(join(dir, 'ok'), `${result.ok}\n`);
  writeFileSync(join(dir, 'message'), `${result.message}\n`);
  if (result.ok) writeFileSync(join(dir, 'result.cpp'), result.text);
  const shown = await page.evaluate(() => ({
    checks: [...document.querySelectorAll('#pg-checks li')].map((li) => `${li.dataset.state} ${li.textContent}`),
    message: document.getElementById('pg-message').textContent,
    progress: { ...document.getElementById('pg-progress').dataset },
  }));
  writeFileSync(join(dir, 'checks'), shown.checks.map((line) => `${line}\n`).join(''));
  writeFileSync(join(dir, 'shown-message'), `${shown.message}\n`);
  writeFileSync(join(dir, 'progress'), `${shown.progress.done ?? ''} ${shown.progress.total ?? ''}\n`);
  return result;
}

const status = () => page.$eval('#status', (s) => ({ state: s.dataset.state, verdict: s.dataset.verdict ?? '',
  exitStatus: s.dataset.exitStatus ?? '', text: s.textContent }));

async function settled(busy) {
  await page.waitForFunction((busy) => !busy.includes(document.getElementById('status').dataset.state),
    { timeout: limit, polling: 50 }, busy);
  return status();
}

// The terminal's text, rows broken by the width joined again.
function screenText() {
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

// The program in the terminal: to its pause, then Enter, then its end.
async function runInTerminal(dir) {
  const waiting = await settled(['loading', 'running', 'exited']);
  writeFileSync(join(dir, 'before-enter'), `${waiting.state}\n`);
  writeFileSync(join(dir, 'screen'), `${await screenText()}\n`);
  await page.focus('.xterm-helper-textarea');
  await page.keyboard.press('Enter');
  const end = await settled(['waiting', 'running']);
  writeFileSync(join(dir, 'after-enter'), `${end.state} ${end.exitStatus} ${end.verdict}: ${end.text}\n`);
}

// The editor, opened as a user opens it, and its text.
async function openEditor() {
  await page.evaluate(() => {
    if (document.getElementById('playground').hidden) document.getElementById('pg-edit').click();
  });
  await page.waitForFunction(() => window.quine.editorText, { timeout: limit, polling: 50 });
}
const editorText = () => page.evaluate(() => window.quine.editorText());

// The cursor to the end of the editor's line LINE (from 1), by keys.
async function toLineEnd(line) {
  await page.click('#pg-editor .cm-content');
  await page.keyboard.down('Control');
  await page.keyboard.press('Home');
  await page.keyboard.up('Control');
  for (let i = 1; i < line; i++) await page.keyboard.press('ArrowDown');
  await page.keyboard.press('End');
}

// Regenerate clicked, and what the page then says: { state, text }. What
// it showed first (the result running unchecked, or the end) goes to
// DIR/early-*: its word, its checks, the terminal's state, the editor.
async function clickRegenerate(dir) {
  // The page as it was when it first said one of these, taken in the page
  // by an observer of the word's state, at that moment: read afterwards, a
  // busy machine's round trip could let the other standards end between.
  await page.evaluate((states) => {
    const message = document.getElementById('pg-message');
    message.dataset.state = 'clicked';
    window.quineEarly = null;
    const observer = new MutationObserver(() => {
      if (!states.includes(message.dataset.state)) return;
      observer.disconnect();
      window.quineEarly = {
        state: message.dataset.state,
        checks: [...document.querySelectorAll('#pg-checks li')].map((li) => `${li.dataset.state} ${li.textContent}`),
        terminal: document.getElementById('status').dataset.state,
        editor: window.quine.editorText(),
      };
    });
    observer.observe(message, { attributes: true, attributeFilter: ['data-state'] });
  }, ['unchecked', 'regenerated', 'refused', 'failed']);
  await page.click('#pg-regenerate');
  const saidOneOf = (states) => states.includes(document.getElementById('pg-message').dataset.state);
  await page.waitForFunction(() => window.quineEarly, { timeout: 10 * limit, polling: 20 });
  const early = await page.evaluate(() => window.quineEarly);
  writeFileSync(join(dir, 'early-state'), `${early.state}\n`);
  writeFileSync(join(dir, 'early-checks'), early.checks.map((line) => `${line}\n`).join(''));
  writeFileSync(join(dir, 'early-terminal'), `${early.terminal}\n`);
  writeFileSync(join(dir, 'early-editor.cpp'), early.editor);
  await page.waitForFunction(saidOneOf, { timeout: 10 * limit, polling: 100 }, ['regenerated', 'refused', 'failed']);
  return page.$eval('#pg-message', (message) => ({ state: message.dataset.state, text: message.textContent }));
}

// Download clicked, as a user clicks it; what it saved lands in FOLDER.
// Over BiDi, Puppeteer cannot take a download: there the link's own bytes
// are read, as the click would save them.
async function download(folder) {
  mkdirSync(folder, { recursive: true });
  if (engine !== 'chromium') {
    const bytes = await page.$eval('#pg-download', async (link) => {
      if (link.hidden) throw new Error('Download is not offered');
      return [...new Uint8Array(await (await fetch(link.href)).arrayBuffer())];
    });
    writeFileSync(join(folder, 'quine.cpp'), Buffer.from(bytes));
    return;
  }
  const session = await page.createCDPSession();
  try {
    await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: folder, eventsEnabled: true });
    const saved = new Promise((resolve, reject) => {
      session.on('Browser.downloadProgress', (event) => {
        if (event.state === 'completed') resolve();
        else if (event.state === 'canceled') reject(new Error('the download was canceled'));
      });
    });
    await page.click('#pg-download');
    let timer;
    await Promise.race([saved, new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error('the download did not end within the limit')), limit);
    })]).finally(() => clearTimeout(timer));
  } finally {
    await session.detach();
  }
}

const edits = {
  comment: (text) => text.replace('#include <string>\n', '#include <string>\n// A line added in the page.\n'),
  unused: (text) => text.replace('int main()\n{\n', 'int main()\n{\n\tint Unused;\n'),
  trigraph: (text) => text.replace('int main()\n', '// what??!\nint main()\n'),
  loop: (text) => text.replace('int main()\n{\n', 'int main()\n{\n\tvolatile bool Forever = true;\n\twhile (Forever)\n\t{\n\t}\n'),
  // A character of the escaped template changed: the literal's own "#include" spelled "#inclode".
  literal: (text) => text.replace('Code="#include', 'Code="#inclode'),
  picture: (text) => text.replace('\tstd::cin.ignore();\n', '\t// Edited in the page, regenerated, running.\n\tstd::cin.ignore();\n'),
};

const play = {
  async comment(dir) {
    const result = await regenerate(dir, edits.comment(await original()));
    if (result.ok) await runInTerminal(dir);
  },
  async unused(dir) {
    await regenerate(dir, edits.unused(await original()));
  },
  async trigraph(dir) {
    await regenerate(dir, edits.trigraph(await original()));
  },
  async loop(dir) {
    const text = edits.loop(await original());
    writeFileSync(join(dir, 'edit.cpp'), text);
    const started = Date.now();
    await page.evaluate((text) => {
      window.loopResult = null;
      window.quine.regenerate(text).then((result) => { window.loopResult = result; });
    }, text);
    // While the program loops in its worker, the page answers: the longest
    // a round trip to it took, sampled until the refusal.
    let longest = 0;
    let answers = 0;
    for (;;) {
      const asked = Date.now();
      const done = await page.evaluate(() => window.loopResult !== null);
      longest = Math.max(longest, Date.now() - asked);
      answers++;
      if (done) break;
      if (Date.now() - started > 10 * limit) throw new Error('no refusal within the limit');
      await new Promise((resume) => setTimeout(resume, 100));
    }
    const result = await page.evaluate(() => window.loopResult);
    writeFileSync(join(dir, 'seconds'), `${((Date.now() - started) / 1000).toFixed(1)}\n`);
    writeFileSync(join(dir, 'ok'), `${result.ok}\n`);
    writeFileSync(join(dir, 'message'), `${result.message}\n`);
    writeFileSync(join(dir, 'answers'), `${answers} answers, the longest in ${longest} ms\n`);
    writeFileSync(join(dir, 'longest-ms'), `${longest}\n`);
    // The program's worker is ended: only the terminal's and the compiler's
    // remain, once the browser has said so (within the limit).
    const programs = () => page.workers().map((worker) => worker.url()).filter((at) => at.includes('program-worker'));
    const until = Date.now() + limit;
    while (programs().length > 0 && Date.now() < until) await new Promise((resume) => setTimeout(resume, 50));
    writeFileSync(join(dir, 'program-workers'), programs().map((at) => `${at}\n`).join(''));
  },
  async editor(dir) {
    await page.evaluate(() => {
      if (document.getElementById('playground').hidden) document.getElementById('pg-edit').click();
    });
    await page.waitForFunction(() => window.quine.editorText, { timeout: limit, polling: 50 });
    const text = () => page.evaluate(() => window.quine.editorText());
    writeFileSync(join(dir, 'opened.cpp'), await text());
    // At the end of line 2: Enter, Tab, then a comment.
    await page.click('#pg-editor .cm-content');
    await page.keyboard.down('Control');
    await page.keyboard.press('Home');
    await page.keyboard.up('Control');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('End');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Tab');
    await page.keyboard.type('// typed');
    writeFileSync(join(dir, 'typed.cpp'), await text());
    // Into the folded literal, now on line 7: right after its opening
    // quote (Home goes to the end of the indentation), Delete and a letter;
    // then past it, before its closing quote, Backspace and a letter.
    for (let i = 0; i < 4; i++) await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Home');
    for (const _ of 'std::string Code="') await page.keyboard.press('ArrowRight');
    await page.keyboard.press('Delete');
    await page.keyboard.type('x');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('Backspace');
    await page.keyboard.type('y');
    writeFileSync(join(dir, 'folded.cpp'), await text());
    // The compiler, fetched once the editor opened, before any Regenerate.
    await page.waitForFunction(() => {
      const { done, total } = document.getElementById('pg-progress').dataset;
      return total !== undefined && done === total;
    }, { timeout: 10 * limit, polling: 100 });
    await note();
    writeFileSync(join(dir, 'requests'), readFileSync(join(out, 'requests')));
    writeFileSync(join(dir, 'message'), 'played\n');
  },
  async typed(dir) {
    await openEditor();
    writeFileSync(join(dir, 'before-reset.cpp'), await editorText());
    await page.click('#pg-reset');
    writeFileSync(join(dir, 'reset.cpp'), await editorText());
    // A line after line 2, typed.
    await toLineEnd(2);
    await page.keyboard.press('Enter');
    await page.keyboard.type('// A line typed in the page.');
    writeFileSync(join(dir, 'edit.cpp'), await editorText());
    writeFileSync(join(dir, 'view'), await page.$eval('#pg-literal', (box) => (box.checked ? 'shown\n' : 'folded\n')));
    const said = await clickRegenerate(dir);
    writeFileSync(join(dir, 'state'), `${said.state}\n`);
    writeFileSync(join(dir, 'message'), `${said.text}\n`);
    writeFileSync(join(dir, 'editor.cpp'), await editorText());
    if (said.state !== 'regenerated') return;
    await runInTerminal(dir);
    await download(join(dir, 'download'));
  },
  async refused(dir) {
    await openEditor();
    // In main's body, first thing: an unused variable.
    await toLineEnd((await editorText()).split('\n').indexOf('{') + 1);
    await page.keyboard.press('Enter');
    await page.keyboard.press('Tab');
    await page.keyboard.type('int Unused;');
    writeFileSync(join(dir, 'edit.cpp'), await editorText());
    const said = await clickRegenerate(dir);
    writeFileSync(join(dir, 'state'), `${said.state}\n`);
    writeFileSync(join(dir, 'message'), `${said.text}\n`);
    writeFileSync(join(dir, 'editor.cpp'), await editorText());
    const offered = await page.$eval('#pg-download', (link) => !link.hidden);
    writeFileSync(join(dir, 'download-offered'), `${offered}\n`);
    if (offered) await download(join(dir, 'download'));
    await page.click('#pg-reset');
    writeFileSync(join(dir, 'reset.cpp'), await editorText());
  },
  async later(dir) {
    // In main's body, first thing: what C++11 to C++17 take and C++20 does
    // not (u8"" is char8_t there).
    await openEditor();
    await page.click('#pg-reset');
    await toLineEnd((await editorText()).split('\n').indexOf('{') + 1);
    await page.keyboard.press('Enter');
    await page.keyboard.type('\tconst char* Spelled = u8"spelled";\nif (!Spelled)\n\treturn 1;');
    writeFileSync(join(dir, 'edit.cpp'), await editorText());
    const said = await clickRegenerate(dir);
    writeFileSync(join(dir, 'state'), `${said.state}\n`);
    writeFileSync(join(dir, 'message'), `${said.text}\n`);
    writeFileSync(join(dir, 'editor.cpp'), await editorText());
    writeFileSync(join(dir, 'download-offered'), `${await page.$eval('#pg-download', (link) => !link.hidden)}\n`);
    const end = await status();
    writeFileSync(join(dir, 'terminal'), `${end.state}: ${end.text}\n`);
  },
  async literal(dir) {
    // As a user does, the literal shown: its "#include" made "#inclode".
    await openEditor();
    await page.click('#pg-reset');
    await page.click('#pg-literal');
    await toLineEnd(4);
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Home');
    for (const _ of 'std::string Code="#incl') await page.keyboard.press('ArrowRight');
    await page.keyboard.press('Delete');
    await page.keyboard.type('o');
    writeFileSync(join(dir, 'edit.cpp'), await editorText());
    writeFileSync(join(dir, 'view'), await page.$eval('#pg-literal', (box) => (box.checked ? 'shown\n' : 'folded\n')));
    const said = await clickRegenerate(dir);
    writeFileSync(join(dir, 'state'), `${said.state}\n`);
    writeFileSync(join(dir, 'message'), `${said.text}\n`);
    writeFileSync(join(dir, 'result.cpp'), await editorText());
    await page.click('#pg-literal');
  },
  async link(dir) {
    await openEditor();
    await page.click('#pg-reset');
    await toLineEnd(2);
    await page.keyboard.press('Enter');
    await page.keyboard.type('// Sent by a link: «ça», ? and # and %.');
    writeFileSync(join(dir, 'edit.cpp'), await editorText());
    await page.click('#pg-link');
    const address = await page.$eval('#pg-link-address', (input) => input.value);
    writeFileSync(join(dir, 'address'), `${address}\n`);
    // Opened afresh, as from another tab.
    await goto('about:blank');
    const before = readFileSync(join(out, 'requests'), 'utf8').length;
    await goto(address);
    await page.waitForFunction(() => window.quine?.editorText, { timeout: limit, polling: 50 });
    // The editor open starts the warm-up, which fetches the compiler again
    // (some 100 MB) where the page before was left before it had kept it,
    // while up to seven compilers start: work, not an event, and on a busy
    // machine it took more than twice the wait limit (a fresh Debian 12, load
    // 60 on four processors). So the quiet that every request is in has the
    // bound of the page's other long work, the launcher's protocol timeout
    // (20 times the limit): it catches a page that never goes quiet.
    await page.waitForNetworkIdle({ idleTime: 500, timeout: 20 * limit });
    await note();
    writeFileSync(join(dir, 'requests'), readFileSync(join(out, 'requests'), 'utf8').slice(before));
    writeFileSync(join(dir, 'editor.cpp'), await editorText());
    const shown = await page.evaluate(() => ({
      state: document.getElementById('pg-message').dataset.state,
      text: document.getElementById('pg-message').textContent,
      open: !document.getElementById('playground').hidden,
      download: !document.getElementById('pg-download').hidden,
    }));
    writeFileSync(join(dir, 'state'), `${shown.state}\n`);
    writeFileSync(join(dir, 'message'), `${shown.text}\n`);
    writeFileSync(join(dir, 'shown'), `playground ${shown.open ? 'open' : 'closed'}, download ${shown.download ? 'offered' : 'not offered'}\n`);
  },
  async 'bad-links'(dir) {
    // A link made by the page, then cut short or spoilt, each opened
    // afresh: what the editor and the message then held, in DIR/NAME/.
    await openEditor();
    await page.click('#pg-reset');
    await toLineEnd(2);
    await page.keyboard.press('Enter');
    await page.keyboard.type('// A link that will not arrive whole.');
    await page.click('#pg-link');
    const address = await page.$eval('#pg-link-address', (input) => input.value);
    const [base, fragment] = address.split('#');
    const spoilt = {
      'cut-short': fragment.slice(0, -7),
      'cut-in-its-length': fragment.slice(0, 'edit=1'.length),
      'not-base64url': fragment.replace(/\.[A-Za-z0-9_-]{4}/, '.!*~('),
      'not-utf-8': `edit=2.${Buffer.from([0xc3, 0x28]).toString('base64url')}`,
    };
    for (const [name, hash] of Object.entries(spoilt)) {
      const into = join(dir, name);
      mkdirSync(into, { recursive: true });
      await page.goto('about:blank');
      await page.goto(`${base}#${hash}`, { timeout: limit, waitUntil: 'load' });
      await page.waitForFunction(() => window.quine?.editorText, { timeout: limit, polling: 50 });
      writeFileSync(join(into, 'editor.cpp'), await editorText());
      const shown = await page.evaluate(() => ({
        state: document.getElementById('pg-message').dataset.state,
        text: document.getElementById('pg-message').textContent,
      }));
      writeFileSync(join(into, 'state'), `${shown.state}\n`);
      writeFileSync(join(into, 'message'), `${shown.text}\n`);
    }
    await open();
    writeFileSync(join(dir, 'message'), 'played\n');
  },
  async 'link-during'(dir) {
    // A link's address made, then, while a clicked Regenerate of another
    // edit runs, the address opened in the same tab (its fragment alone
    // changes): every word the page said, in order, and the editor after.
    await openEditor();
    await page.click('#pg-reset');
    await toLineEnd(2);
    await page.keyboard.press('Enter');
    await page.keyboard.type('// Opened by a link during a Regenerate.');
    writeFileSync(join(dir, 'linked.cpp'), await editorText());
    await page.click('#pg-link');
    const address = await page.$eval('#pg-link-address', (input) => input.value);
    await page.click('#pg-reset');
    await toLineEnd(2);
    await page.keyboard.press('Enter');
    await page.keyboard.type('// Regenerated when the link came.');
    writeFileSync(join(dir, 'edit.cpp'), await editorText());
    await page.evaluate(() => {
      const message = document.getElementById('pg-message');
      window.saidStates = [];
      window.saidWords = [];
      new MutationObserver(() => {
        window.saidStates.push(message.dataset.state);
        window.saidWords.push(`${message.dataset.state}: ${message.textContent}`);
      }).observe(message, { attributes: true, attributeFilter: ['data-state'] });
    });
    await page.click('#pg-regenerate');
    await page.waitForFunction(() => document.getElementById('pg-message').dataset.state === 'running',
      { timeout: limit, polling: 20 });
    await page.evaluate((hash) => { location.hash = hash; }, new URL(address).hash);
    await page.waitForFunction(() => document.getElementById('pg-message').dataset.state === 'linked',
      { timeout: 10 * limit, polling: 100 });
    const said = await page.evaluate(() => window.saidStates);
    writeFileSync(join(dir, 'states'), `${said.filter((state, i) => state !== said[i - 1]).join(' ')}\n`);
    // Each word in full, for a case that fails to show.
    writeFileSync(join(dir, 'words'), (await page.evaluate(() => window.saidWords)).map((word) => `${word}\n`).join(''));
    writeFileSync(join(dir, 'editor.cpp'), await editorText());
    writeFileSync(join(dir, 'message'), `${await page.$eval('#pg-message', (m) => m.textContent)}\n`);
    await open();
  },
  async 'no-shared-memory'(dir) {
    const main = page;
    page = await browser.newPage();
    const mainNoted = noted;
    noted = 0;
    try {
      // Taken away before the page's scripts run, where the engine has it
      // (WebKitGTK has none: there the page is as it comes).
      if (engine !== 'webkit') await page.evaluateOnNewDocument(() => { delete globalThis.SharedArrayBuffer; });
      await goto(url);
      const conditions = await page.evaluate(() =>
        `isolated ${self.crossOriginIsolated}, SharedArrayBuffer ${typeof SharedArrayBuffer}`);
      writeFileSync(join(dir, 'conditions'), `${conditions}\n`);
      await runInTerminal(dir);
      writeFileSync(join(dir, 'message'), 'played\n');
    } finally {
      await note();
      await page.close();
      page = main;
      noted = mainNoted;
    }
  },
  async verdict(dir) {
    // quine.wasm writes quine.cpp; the text it is judged against is another.
    await page.evaluate(async () => {
      const module = await WebAssembly.compileStreaming(fetch('quine.wasm'));
      const other = new TextEncoder().encode(window.quine.original.replace('int main()', 'int main( )'));
      window.quine.run(module, other);
    });
    await runInTerminal(dir);
  },
  async reload(dir) {
    await note();
    writeFileSync(join(dir, 'requests-before'), readFileSync(join(out, 'requests')));
    await open();
    await regenerate(dir, edits.comment(await original()));
    await note();
    const all = readFileSync(join(out, 'requests'), 'utf8');
    writeFileSync(join(dir, 'requests-after'), all.slice(readFileSync(join(dir, 'requests-before'), 'utf8').length));
  },
  async picture(dir) {
    const result = await regenerate(dir, edits.picture(await original()));
    if (!result.ok) return;
    await settled(['loading', 'running']);
    await page.evaluate(() => {
      if (document.getElementById('playground').hidden) document.getElementById('pg-edit').click();
    });
    await page.waitForSelector('#pg-editor .cm-content', { timeout: limit });
    await page.screenshot({ path: join(dir, 'playground.png'), fullPage: true });
  },
};

try {
  await open();
  // What the page fetched on its own, before anything asked for the compiler.
  await page.waitForNetworkIdle({ idleTime: 500, timeout: limit });
  await note();
  writeFileSync(join(out, 'requests-at-open'), readFileSync(join(out, 'requests')));
  for (const scenario of scenarios) {
    const dir = join(out, scenario);
    rmSync(dir, { recursive: true, force: true });
    mkdirSync(dir, { recursive: true });
    const started = Date.now();
    try {
      if (scenario.startsWith('native-')) {
        const folder = process.env.QUINE_PLAYGROUND_EDITS;
        const name = scenario.slice('native-'.length);
        await regenerate(dir, readFileSync(join(folder, `${name}.cpp`), 'utf8'));
      } else if (play[scenario]) {
        await play[scenario](dir);
      } else {
        throw new Error(`no scenario ${scenario}`);
      }
      console.log(`${scenario}: played in ${((Date.now() - started) / 1000).toFixed(1)} s`);
    } catch (error) {
      writeFileSync(join(dir, 'error'), `${error.message}\n`);
      console.log(`${scenario}: could not be played: ${error.message}`);
    }
  }
  await note();
  writeFileSync(join(out, 'page-errors'), errors.map((error) => `${error}\n`).join(''));
} finally {
  await browser.close();
}
