// The page: a terminal, and the program in a worker of its own.
//
// The program's pause is a blocking read of standard input, and a page's
// own thread can never block. The worker runs the module; when it reads, it
// waits on a SharedArrayBuffer with Atomics.wait until this thread has put
// a line there, or a piece of one. What the keys make of a line is
// line-discipline.js's. SharedArrayBuffer exists only in a cross-origin
// isolated page: the server must send Cross-Origin-Opener-Policy:
// same-origin and Cross-Origin-Embedder-Policy: require-corp. Without them
// the page says so and runs nothing, rather than leaving the program
// waiting for ever. An engine that has none even then replays the program
// instead (replay.js).
import { Terminal } from './vendor/xterm/xterm.mjs';
import { LineDiscipline } from './line-discipline.js';
import { ReplayWorker } from './replay.js';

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

// An engine that has no SharedArrayBuffer even in an isolated page (the
// headers were sent) runs the program by replaying it (replay.js).
const sharing = typeof SharedArrayBuffer === 'function';
if (!self.crossOriginIsolated && !sharing) {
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
  return run([module, source]).catch((error) => show('failed', `The program could not run: ${error.message}`));
};
// stop(text) ends it, saying TEXT: the playground's, for a result that a
// later check refused.
window.quine.stop = (text) => {
  ending();
  delete status.dataset.verdict;
  show('stopped', text);
};

async function run(given) {
  const [module, source] = given ?? await Promise.all([
    fetchBytes('quine.wasm').then((bytes) => WebAssembly.compile(bytes)),
    fetchBytes('quine.cpp'),
  ]);

  // control[0]: 0 nothing asked, 1 the worker waits for input, 2 input is
  // there; control[1]: how many bytes of it are in data (0: the input's end).
  // A longer line goes in pieces, one to each read, each cut where a UTF-8
  // character starts.
  const shared = sharing ? new SharedArrayBuffer(8 + 4096) : new ArrayBuffer(8 + 4096);
  const control = new Int32Array(shared, 0, 2);
  const data = new Uint8Array(shared, 8);

  const written = [];
  const pending = []; // what is typed and not yet read: lines' bytes, and null for an end
  let reading = false;
  let ended = false;

  function deliver() {
    if (!reading || pending.length === 0) return;
    const line = pending[0];
    let size = 0;
    if (line === null) {
      pending.shift();
    } else {
      size = Math.min(line.length, data.length);
      if (size < line.length) while (size > 0 && (line[size] & 0xc0) === 0x80) size--;
      data.set(line.subarray(0, size));
      if (size === line.length) pending.shift();
      else pending[0] = line.subarray(size);
    }
    Atomics.store(control, 1, size);
    Atomics.store(control, 0, 2);
    Atomics.notify(control, 0);
    if (!sharing) worker.given(data.slice(0, size));
    reading = false;
    show('running', 'Running.');
  }

  // A terminal in its usual mode: what is typed is shown, and the program
  // gets it a line at a time, when Enter is pressed (or Ctrl-D).
  const discipline = new LineDiscipline();
  const echo = new Echo(terminal);
  const typing = terminal.onData((typed) => {
    let echoes = [];
    for (const step of discipline.take(typed)) {
      if (ended) return;
      if (step.echo !== undefined) {
        echoes.push(step.echo);
        continue;
      }
      echo.draw(echoes);
      echoes = [];
      if (step.erase !== undefined) echo.erase(step.erase);
      else if (step.newline) echo.newline();
      else if (step.line !== undefined) {
        pending.push(new TextEncoder().encode(step.line));
        echo.handedOver();
      } else if (step.end) pending.push(null);
      else if (step.signal) interrupted(step.signal);
    }
    echo.draw(echoes);
    deliver();
  });

  const worker = sharing ? new Worker('worker.js', { type: 'module' }) : new ReplayWorker('worker.js', { type: 'module' });
  worker.onerror = (event) => { if (stop()) show('failed', `The program could not run: ${event.message}`); };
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
      case 'trap':
        terminal.write('', () => trapped(message.message));
        break;
      case 'error':
        if (stop()) show('failed', `The program could not run: ${message.message}`);
        break;
    }
  };
  ending = stop;
  delete status.dataset.verdict;
  delete status.dataset.exitStatus;
  show('running', 'Running.');
  worker.postMessage({ module, shared });

  // What the program wrote so far, for anyone who wants to read it (the
  // tests do).
  window.quine.output = () => concat(written);

  function exited(code) {
    if (!stop()) return;
    show('exited', `Exited with status ${code}. ${verdict()}`, same() ? 'identical' : 'differs');
    status.dataset.exitStatus = String(code);
  }

  // A trap: the module stopped where it could not go on, and has no exit
  // status to show.
  function trapped(reason) {
    if (!stop()) return;
    show('trapped', `Stopped by a fault (a WebAssembly trap: ${reason}), as a crash ends a native program. ` +
      verdict(), same() ? 'identical' : 'differs');
  }

  // Ctrl-C or Ctrl-\: WASI has no signals, so the page ends the program
  // itself, as the signal would end a console program.
  function interrupted(signal) {
    if (!stop()) return;
    const [key, shell] = signal === 'INT' ? ['Ctrl-C', 130] : ['Ctrl-\\', 131];
    show('interrupted', `Ended by ${key}, as its signal ends a console program (a shell reports status ${shell}). ` +
      verdict(), same() ? 'identical' : 'differs');
  }

  // Ends the worker and the typing, once; false if that was done already.
  function stop() {
    if (ended) return false;
    ended = true;
    worker.terminate();
    typing.dispose();
    return true;
  }

  function same() {
    const output = concat(written);
    return output.length === source.length && output.every((byte, i) => byte === source[i]);
  }

  function verdict() {
    const output = concat(written);
    return `What it wrote (${output.length} bytes) ` + (same()
      ? 'is quine.cpp, byte for byte.'
      : `is not quine.cpp (${source.length} bytes): ${firstDifference(output, source)}.`);
  }
}

// What is typed, drawn as a terminal echoes it. Taking a character back
// must return to exactly where its echo began, whatever it took: two cells
// for a wide character, up to eight for a tab, none for an accent, a row's
// end left blank when a wide character wrapped. So the echoes are drawn in
// segments of a few code points, each segment's start and end read once
// xterm.js has drawn it; an erase goes back to the start of the first
// segment it touches, clears from there, and draws again what is left of
// that segment. It waits, holding back what is typed after it, until the
// places it needs are known. Segments keep a long paste quick to draw and
// quick to take back.
const SEGMENT = 64;

class Echo {
  constructor(terminal) {
    this.terminal = terminal;
    this.drawn = []; // the line being typed: { echoes, start, end }, places once drawn
    this.held = null; // while an erase waits: what is to be done after it
  }

  // ECHOES: the echoes of code points typed, one string each.
  draw(echoes) {
    for (let at = 0; at < echoes.length; at += SEGMENT) {
      const segment = { echoes: echoes.slice(at, at + SEGMENT), start: undefined, end: undefined };
      this.drawn.push(segment);
      this.then(() => {
        this.terminal.write('', () => { segment.start = this.place(); });
        this.terminal.write(segment.echoes.join(''), () => { segment.end = this.place(); });
      });
    }
  }

  // Takes back the echoes of the last COUNT code points.
  erase(count) {
    const gone = []; // whole segments taken back, the newest first
    let partial = null; // the segment taken back in part, and what is left of it
    let left;
    while (count > 0 && this.drawn.length > 0) {
      const last = this.drawn[this.drawn.length - 1];
      if (last.echoes.length <= count) {
        count -= last.echoes.length;
        gone.push(this.drawn.pop());
      } else {
        partial = last;
        left = last.echoes.slice(0, last.echoes.length - count);
        last.echoes = left;
        count = 0;
      }
    }
    if (!partial && gone.length === 0) return;
    const newest = gone.length ? gone[0] : partial;
    const earliest = partial ?? gone[gone.length - 1];
    const back = () => {
      // From the newest echo's end back to the earliest one's start; a
      // start in a row's last column, its wrap pending, is the next row's
      // first.
      const from = newest.end;
      let { row, column } = earliest.start;
      if (column >= this.terminal.cols) [row, column] = [row + 1, 0];
      const up = from.row - row;
      this.terminal.write((up > 0 ? `\x1b[${up}A` : '') + `\x1b[${column + 1}G\x1b[J`);
      if (partial) {
        partial.end = undefined;
        this.terminal.write(left.join(''), () => { partial.end = this.place(); });
      }
    };
    this.then(() => {
      if (newest.end !== undefined && earliest.start !== undefined) return back();
      this.held = [];
      this.terminal.write('', () => {
        const after = this.held;
        this.held = null;
        back();
        for (const step of after) this.then(step);
      });
    });
  }

  newline() {
    this.then(() => this.terminal.write('\r\n'));
  }

  // What was typed is the program's now, and can no longer be taken back.
  handedOver() {
    this.drawn = [];
  }

  then(step) {
    if (this.held) this.held.push(step);
    else step();
  }

  // The cursor's row, counted from the buffer's start, and column.
  place() {
    const buffer = this.terminal.buffer.active;
    return { row: buffer.baseY + buffer.cursorY, column: buffer.cursorX };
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
