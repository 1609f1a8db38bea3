// The page: a terminal, and the program in a worker of its own.
//
// The program's pause is a blocking read of standard input, and a page's
// own thread can never block. The worker runs the module; when it reads, it
// waits on a SharedArrayBuffer with Atomics.wait until this thread has put
// a line there. SharedArrayBuffer exists only in a cross-origin isolated
// page: the server must send Cross-Origin-Opener-Policy: same-origin and
// Cross-Origin-Embedder-Policy: require-corp. Without them the page says so
// and runs nothing, rather than leaving the program waiting for ever.
import { Terminal } from './vendor/xterm/xterm.mjs';

const status = document.getElementById('status');
function show(state, text, verdict) {
  status.dataset.state = state;
  if (verdict) status.dataset.verdict = verdict;
  status.textContent = text;
}

const terminal = new Terminal({
  cols: 120,
  rows: 31,
  convertEol: true, // a line feed starts the next line at its left, as a console does
  cursorBlink: false,
  fontFamily: 'DejaVu Sans Mono, Menlo, Consolas, monospace',
  fontSize: 14,
  scrollback: 1000,
});
terminal.open(document.getElementById('terminal'));
// What the terminal shows, for anyone who wants to read it (the tests do).
window.quine = { terminal };

if (!self.crossOriginIsolated || typeof SharedArrayBuffer === 'undefined') {
  show('unavailable',
    'This page cannot run the program here: its pause needs SharedArrayBuffer, which this browser ' +
    'offers only to a cross-origin isolated page. The server must send the headers ' +
    '"Cross-Origin-Opener-Policy: same-origin" and "Cross-Origin-Embedder-Policy: require-corp".');
  terminal.write('(not run: see below)');
} else {
  run().catch((error) => show('failed', `The program could not run: ${error.message}`));
}

// The playground (playground/) runs a program it built in the terminal, as
// the page runs its own: run(module, source) ends the one before, and the
// verdict is against source, the text it was built from.
let ending = () => {};
window.quine.run = (module, source) => {
  ending();
  terminal.reset();
  return run([module, source]);
};

async function run(given) {
  const [module, source] = given ?? await Promise.all([
    fetchBytes('quine.wasm').then((bytes) => WebAssembly.compile(bytes)),
    fetchBytes('quine.cpp'),
  ]);

  // control[0]: 0 nothing asked, 1 the worker waits for input, 2 input is
  // there; control[1]: how many bytes of it are in data.
  const shared = new SharedArrayBuffer(8 + 4096);
  const control = new Int32Array(shared, 0, 2);
  const data = new Uint8Array(shared, 8);

  const written = [];
  const lines = []; // lines typed, not yet read; an empty one is the end
  let typing = ''; // the line being typed
  let reading = false;

  function deliver() {
    if (!reading || lines.length === 0) return;
    const line = new TextEncoder().encode(lines.shift());
    data.set(line.subarray(0, data.length));
    Atomics.store(control, 1, Math.min(line.length, data.length));
    Atomics.store(control, 0, 2);
    Atomics.notify(control, 0);
    reading = false;
    show('running', 'Running.');
  }

  // A terminal in its usual mode: what is typed is shown, and the program
  // gets it a line at a time, when Enter is pressed (or Ctrl-D).
  const input = terminal.onData((typed) => {
    for (const character of typed) {
      if (character === '\r') {
        terminal.write('\r\n');
        lines.push(typing + '\n');
        typing = '';
      } else if (character === '\x04') {
        // Ctrl-D: what is typed so far, or, on an empty line, the input's end.
        lines.push(typing);
        typing = '';
      } else if (character === '\x7f') {
        if (typing) {
          typing = typing.slice(0, -1);
          terminal.write('\b \b');
        }
      } else if (character >= ' ') {
        typing += character;
        terminal.write(character);
      }
    }
    deliver();
  });

  const worker = new Worker('worker.js', { type: 'module' });
  worker.onerror = (event) => show('failed', `The program could not run: ${event.message}`);
  worker.onmessage = ({ data: message }) => {
    switch (message.type) {
      case 'write':
        written.push(message.bytes);
        terminal.write(message.bytes);
        break;
      case 'read':
        reading = true;
        // Said once the terminal has drawn all that came before.
        terminal.write('', () => {
          if (reading) show('waiting', 'The program waits: press Enter in the terminal.');
        });
        terminal.focus();
        deliver();
        break;
      case 'exit':
        terminal.write('', () => exited(message.status));
        break;
      case 'error':
        show('failed', `The program could not run: ${message.message}`);
        break;
    }
  };
  ending = () => {
    input.dispose();
    worker.terminate();
  };
  delete status.dataset.verdict;
  delete status.dataset.exitStatus;
  show('running', 'Running.');
  worker.postMessage({ module, shared });

  function exited(code) {
    const output = concat(written);
    const same = output.length === source.length && output.every((byte, i) => byte === source[i]);
    show('exited',
      `Exited with status ${code}. What it wrote (${output.length} bytes) ` +
      (same ? 'is quine.cpp, byte for byte.' : `is not quine.cpp (${source.length} bytes): ${firstDifference(output, source)}.`),
      same ? 'identical' : 'differs');
    status.dataset.exitStatus = String(code);
    worker.terminate();
  }
}

async function fetchBytes(name) {
  const response = await fetch(name, { cache: 'no-store' });
  if (!response.ok) throw new Error(`${name}: ${response.status} ${response.statusText}`);
  return new Uint8Array(await response.arrayBuffer());
}

function concat(chunks) {
  const all = new Uint8Array(chunks.reduce((sum, chunk) => sum + chunk.length, 0));
  let at = 0;
  for (const chunk of chunks) {
    all.set(chunk, at);
    at += chunk.length;
  }
  return all;
}

function firstDifference(a, b) {
  let i = 0;
  while (i < a.length && i < b.length && a[i] === b[i]) i++;
  return `they differ first at byte ${i}`;
}
