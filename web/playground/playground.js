// The playground: quine.cpp in an editor, and Regenerate, as the regenerate
// tool does it, in this page (regenerate.js); then the new program runs in
// the terminal, as the page's own does (main.js's window.quine.run).
//
// window.quine.regenerate(text) does what the button does, for scripts and
// tests: a promise of { ok, text, message }.
import { Regenerator } from './regenerate.js';
import { Refusal } from './splice.js';
import { createEditor } from './editor.js';
import { lineDiff } from './diff.js';
import { linkTo, editIn } from './link.js';
import './playground.css';

const encoder = new TextEncoder();
const decoder = new TextDecoder();
const $ = (id) => document.getElementById(id);

const panel = $('playground');
const message = $('pg-message');
const checkList = $('pg-checks');
const progress = $('pg-progress');
const progressText = $('pg-progress-text');
const regenerateButton = $('pg-regenerate');
const downloadLink = $('pg-download');
const resetButton = $('pg-reset');

let regenerator = null;
let editor = null;
let original = ''; // the file the page started from
let current = ''; // the last text regenerated (or the original)
const derived = new Set(); // the literals of the original and of each result
let queue = Promise.resolve();

function megabytes(bytes) {
  return `${(bytes / 1e6).toFixed(1)} MB`;
}

function showProgress(done, total) {
  progress.hidden = false;
  progress.max = total;
  progress.value = done;
  progressText.textContent = done < total
    ? `Fetching the compiler: ${megabytes(done)} of ${megabytes(total)}`
    : `The compiler's ${megabytes(total)} are here.`;
  progress.dataset.done = String(done);
  progress.dataset.total = String(total);
}

function showChecks(checks) {
  checkList.replaceChildren(...checks.map((check) => {
    const item = document.createElement('li');
    item.dataset.state = check.state;
    const time = check.ms === null ? '…' : `${(check.ms / 1000).toFixed(2)} s`;
    item.textContent = `${check.what}: ${check.state === 'running' ? 'running' : check.state}, ${time}`;
    return item;
  }));
}

function say(state, text) {
  message.dataset.state = state;
  message.textContent = text;
}

// The literal's contents in TEXT (a string), in the editor's positions.
function literalOf(text) {
  const bytes = encoder.encode(text);
  try {
    const { offset, literal } = regenerator.splice.split(bytes);
    const from = decoder.decode(bytes.subarray(0, offset)).length;
    return { offset: from, length: decoder.decode(literal).length, bytes: literal };
  } catch (error) {
    if (error instanceof Refusal) return null;
    throw error;
  }
}

const lines_ = (count) => `${count} line${count === 1 ? '' : 's'}`;

function showDiff(text) {
  const lines = lineDiff(original, text);
  const list = $('pg-diff');
  const changed = lines.filter((line) => line.kind !== ' ');
  $('pg-diff-summary').textContent = changed.length === 0
    ? 'No line differs from the file this page started from.'
    : `Against the file this page started from: ${lines_(changed.filter((l) => l.kind === '-').length)} out, ` +
      `${changed.filter((l) => l.kind === '+').length} in.`;
  list.replaceChildren(...changed.map((line) => {
    const row = document.createElement('div');
    row.className = line.kind === '+' ? 'pg-added' : 'pg-removed';
    row.textContent = `${line.kind} ${line.number}: ${line.text}`;
    return row;
  }));
}

// Download saves the last result, and is offered only while the editor
// holds it: never a refused edit, nor text typed since.
let result = null; // { text, url }

function offerDownload(text, bytes) {
  withdrawDownload();
  result = { text, url: URL.createObjectURL(new Blob([bytes], { type: 'text/plain' })) };
  downloadLink.href = result.url;
  downloadLink.textContent = `Download the result (quine.cpp, ${bytes.length} bytes)`;
  downloadLink.hidden = editor !== null && editor.text !== text;
}

function withdrawDownload() {
  if (result) URL.revokeObjectURL(result.url);
  result = null;
  downloadLink.removeAttribute('href');
  downloadLink.hidden = true;
}

function edited(text) {
  downloadLink.hidden = result === null || result.text !== text;
}

// Regenerates TEXT as the Regenerate action does: { ok, text, message }.
// The result runs, and the editor holds it, once the bootstrap and C++11
// have passed; it is unchecked until every other standard has, and is
// taken back if one refuses it: the editor then holds TEXT again.
async function regenerate(text) {
  regenerateButton.disabled = resetButton.disabled = true;
  if (editor) editor.locked = true;
  say('running', 'Regenerating…');
  checkList.replaceChildren();
  let running = false;
  const runnable = ({ text: bytes, module }) => {
    const shown = decoder.decode(bytes);
    if (editor && editor.text !== shown) editor.text = shown;
    say('unchecked', 'Running in the terminal, unchecked: built and checked in C++11; ' +
      'the other standards are being checked.');
    window.quine.run(module, bytes);
    running = true;
  };
  const takeBack = (said) => {
    if (!running) return;
    if (editor) editor.text = text;
    window.quine.stop?.(`Stopped: Regenerate refused what this program was built from (${said.split('\n')[0]}).`);
  };
  try {
    const bytes = encoder.encode(text);
    // An edit inside the literal is replaced: it is derived.
    const typed = literalOf(text);
    const typedInLiteral = typed !== null && !derived.has(decoder.decode(typed.bytes));
    const outcome = await regenerator.regenerate(bytes, { onCheck: showChecks, onRunnable: runnable });
    if (!outcome.ok) {
      withdrawDownload();
      takeBack(outcome.message);
      say('refused', outcome.message);
      return { ok: false, text: null, message: outcome.message };
    }
    const regenerated = decoder.decode(outcome.text);
    let said = outcome.message;
    if (typedInLiteral) {
      said += '\nThe literal on line 6 is derived: what was typed inside it was replaced by the template, escaped.';
    }
    current = regenerated;
    derived.add(decoder.decode(literalOf(regenerated).bytes));
    if (editor && editor.text !== regenerated) editor.text = regenerated;
    offerDownload(regenerated, outcome.text);
    say('regenerated', said);
    showDiff(regenerated);
    if (!running) window.quine.run(outcome.module, outcome.text);
    return { ok: true, text: regenerated, message: said };
  } catch (error) {
    withdrawDownload();
    const said = `Regenerate failed: ${error.message}`;
    takeBack(said);
    say('failed', said);
    return { ok: false, text: null, message: said };
  } finally {
    if (editor) editor.locked = false;
    regenerateButton.disabled = resetButton.disabled = false;
  }
}

async function start() {
  const [splice, source] = await Promise.all([
    fetch('playground/splice.wasm', { cache: 'no-store' }).then((response) => {
      if (!response.ok) throw new Error(`playground/splice.wasm: ${response.status}`);
      return WebAssembly.compileStreaming(response);
    }),
    fetch('quine.cpp', { cache: 'no-store' }).then((response) => response.text()),
  ]);
  regenerator = new Regenerator(splice, showProgress);
  original = current = source;
  const literal = literalOf(source);
  if (literal) derived.add(decoder.decode(literal.bytes));
  // One at a time, in the order asked.
  window.quine.regenerate = (text) => {
    const next = queue.then(() => regenerate(String(text)));
    queue = next.catch(() => {});
    return next;
  };
  window.quine.original = original;
  // The compiler fetched, loaded and warmed, as opening the editor does it:
  // a promise of the warm-up's end, for scripts and benchmarks.
  window.quine.warm = () => regenerator.warm();
  // How many compilers run at once, and the timings that chose it (ms).
  window.quine.compilers = () => ({ count: regenerator.pool?.compilers.length ?? 0, ...regenerator.measured });

  const openEditor = () => {
    panel.hidden = false;
    if (!editor) {
      editor = createEditor($('pg-editor'), current, (text) => literalOf(text), edited);
      edited(editor.text);
      // The editor's text, for scripts and tests.
      window.quine.editorText = () => editor.text;
      // The compiler is fetched and warmed now, for the first Regenerate;
      // a failure is said when Regenerate needs it.
      regenerator.warm().catch(() => {});
    }
  };
  $('pg-edit').addEventListener('click', () => {
    if (panel.hidden) {
      openEditor();
      editor.view.focus();
    } else {
      panel.hidden = true;
    }
  });
  // An address whose fragment holds an edit opens the playground on it, as
  // it was typed: not regenerated until Regenerate is clicked. One opened
  // while a Regenerate runs waits for its end, as a Regenerate asked then
  // would. One that cannot be read opens quine.cpp, or leaves the editor as
  // it was where it was already open.
  const openLinkedNow = () => {
    let text;
    try {
      text = editIn(location.hash);
    } catch (error) {
      const wasOpen = editor !== null;
      openEditor();
      say('failed', `This page's address holds an edit that could not be read (${error.message}): ` +
        (wasOpen ? 'the editor keeps what it held.' : 'the editor holds quine.cpp as it is.'));
      return;
    }
    if (text === null) return;
    openEditor();
    editor.text = text;
    say('linked', `Opened from a link with an edit of quine.cpp (${encoder.encode(text).length} bytes), ` +
      'not regenerated: Regenerate builds it and runs it in the terminal.');
    showDiff(text);
  };
  const openLinked = () => {
    const next = queue.then(openLinkedNow);
    queue = next.catch(() => {});
    return next;
  };
  window.addEventListener('hashchange', openLinked);
  $('pg-link').addEventListener('click', () => {
    const address = $('pg-link-address');
    address.value = linkTo(editor.text);
    address.hidden = false;
    address.focus();
    address.select();
    $('pg-link-text').textContent = 'Copy this address: it holds the edit itself, after "#", which a browser never ' +
      'sends to a server.';
  });
  regenerateButton.addEventListener('click', () => window.quine.regenerate(editor.text));
  $('pg-literal').addEventListener('change', (event) => {
    editor.folded = !event.target.checked;
  });
  resetButton.addEventListener('click', () => {
    editor.text = original;
  });
  $('pg-edit').disabled = false;
  openLinked();
}

if (panel) {
  start().catch((error) => say('failed', `The playground could not start: ${error.message}`));
}
