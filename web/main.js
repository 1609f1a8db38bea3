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
import { Terminal } from '@xterm/xterm';
import '@xterm/xterm/css/xterm.css';
import { LineDiscipline } from './line-discipline.js';
import { ReplayWorker } from './replay.js';
import { concat, Comparison } from './bytes.js';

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
// headers were sent) runs the program by replaying it (replay.js); so does
// one that isolates no page, where the headers were sent all the same. An
// engine without WebAssembly or workers is told which it lacks.
const sharing = typeof SharedArrayBuffer === 'function';
const lacking = typeof WebAssembly !== 'object' ? 'WebAssembly, which the program is built for'
  : typeof Worker !== 'function' ? 'Web Workers, in which the program runs' : null;
const start = () => run().catch((error) => show('failed', `The program could not run: ${error.message}`));
if (location.protocol === 'file:') {
  // Opened from disk: index.html has said that it has to be served.
  terminal.write('(not run: see below)');
} else if (lacking) {
  show('unavailable', `This page cannot run the program here: this browser has no ${lacking}.`);
  terminal.write('(not run: see below)');
} else if (!self.crossOriginIsolated && !sharing) {
  isolationSent().then((sent) => {
    if (sent) return start();
    show('unavailable',
      'This page cannot run the program here: its pause needs SharedArrayBuffer, which this browser ' +
      'offers only to a cross-origin isolated page. The server must send the headers ' +
      '"Cross-Origin-Opener-Policy: same-origin" and "Cross-Origin-Embedder-Policy: require-corp".');
    terminal.write('(not run: see below)');
  });
} else {
  start();
}

// Whether the server sent this page the headers that isolate it, as it
// sends them again to a HEAD of the same address.
async function isolationSent() {
  try {
    const { headers } = await fetch(location.href, { method: 'HEAD', cache: 'no-store' });
    return /^same-origin\b/.test(headers.get('Cross-Origin-Opener-Policy') ?? '') &&
      /^(require-corp|credentialless)\b/.test(headers.get('Cross-Origin-Embedder-Policy') ?? '');
  } catch {
    return false;
  }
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
  //
  // What the program writes comes through a ring of the same buffer, as
  // through a pipe: the worker puts bytes in and moves control[2] on; the
  // page takes them out and, once the terminal has drawn them, moves
  // control[3] on. A program that writes without end waits while the ring
  // is full, so it goes at the terminal's pace and the page stays free to
  // answer. control[4] is 1 while the page has found the ring empty: the
  // next write wakes it with a message.
  // Where the engine has no SharedArrayBuffer, the same layout in a plain
  // buffer: the input goes to the replaying worker (given), and what the
  // program writes comes in messages (written below), with no ring.
  const shared = sharing ? new SharedArrayBuffer(32 + 4096 + RING) : new ArrayBuffer(32 + 4096 + RING);
  const control = new Int32Array(shared, 0, 5);
  const data = new Uint8Array(shared, 32, 4096);
  const ring = new Uint8Array(shared, 32 + 4096, RING);
  Atomics.store(control, 4, 1);
  let taken = 0; // where the page's taking has got to, as control[2] counts

  // What it writes is judged as it comes, and only its start is kept: a
  // program may write without end.
  const judge = new Comparison(source);
  const kept = new Kept(KEPT);
  const counts = new Counts(terminal);

  // Takes all that is in the ring to the terminal; each piece is given
  // back to the worker once drawn.
  function drain() {
    if (ended || !sharing) return;
    let head = Atomics.load(control, 2);
    if (head === taken) {
      Atomics.store(control, 4, 1);
      head = Atomics.load(control, 2);
      if (head === taken) return;
      Atomics.store(control, 4, 0);
    }
    const size = (head - taken) | 0;
    const from = taken & (RING - 1);
    const piece = new Uint8Array(size);
    const first = Math.min(size, RING - from);
    piece.set(ring.subarray(from, from + first));
    piece.set(ring.subarray(0, size - first), first);
    taken = head;
    written(piece, () => {
      Atomics.store(control, 3, head);
      Atomics.notify(control, 3);
      drain();
    });
  }

  // A piece of what the program wrote: judged, kept and shown; DRAWN, if
  // given, is called once the terminal has drawn it.
  function written(piece, drawn) {
    judge.take(piece);
    kept.take(piece);
    // In writes of WRITE bytes at most: xterm.js yields to the page between
    // two writes, never inside one, so a key is answered meanwhile.
    const shown = counts.take(piece);
    if (shown.length === 0) terminal.write('', drawn);
    for (let at = 0; at < shown.length; at += WRITE) {
      terminal.write(shown.subarray(at, at + WRITE), at + WRITE >= shown.length ? drawn : undefined);
    }
  }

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
      case 'written':
        drain();
        break;
      case 'write':
        // A replaying worker's output (replay.js), with no ring.
        if (!ended) written(message.bytes);
        break;
      case 'read':
        drain();
        reading = true;
        // Said once the terminal has drawn all that came before.
        terminal.write('', () => {
          if (reading) show('waiting', 'The program waits: press Enter in the terminal.');
        });
        terminal.focus();
        deliver();
        break;
      case 'exit':
        drain();
        terminal.write('', () => exited(message.status));
        break;
      case 'trap':
        drain();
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
  worker.postMessage({ module, shared, input: [32, 4096], output: [32 + 4096, RING] });

  // What the program wrote so far, for anyone who wants to read it (the
  // tests do): its first KEPT bytes, and how many it wrote in all.
  window.quine.output = () => kept.bytes();
  window.quine.outputLength = () => judge.size;

  function exited(code) {
    if (!stop()) return;
    show('exited', `Exited with status ${code}. ${verdict()}`, judge.same() ? 'identical' : 'differs');
    status.dataset.exitStatus = String(code);
  }

  // A trap: the module stopped where it could not go on, and has no exit
  // status to show.
  function trapped(reason) {
    if (!stop()) return;
    show('trapped', `Stopped by a fault (a WebAssembly trap: ${reason}), as a crash ends a native program. ` +
      verdict(), judge.same() ? 'identical' : 'differs');
  }

  // Ctrl-C or Ctrl-\: WASI has no signals, so the page ends the program
  // itself, as the signal would end a console program.
  function interrupted(signal) {
    if (!stop()) return;
    const [key, shell] = signal === 'INT' ? ['Ctrl-C', 130] : ['Ctrl-\\', 131];
    show('interrupted', `Ended by ${key}, as its signal ends a console program (a shell reports status ${shell}). ` +
      verdict(), judge.same() ? 'identical' : 'differs');
  }

  // Ends the worker and the typing, once; false if that was done already.
  // What was typed and not read goes too, however long a paste it was.
  function stop() {
    if (ended) return false;
    ended = true;
    worker.terminate();
    typing.dispose();
    pending.length = 0;
    discipline.typed.length = 0;
    echo.handedOver();
    return true;
  }

  function verdict() {
    return `What it wrote (${judge.size} bytes) ` + (judge.same()
      ? 'is quine.cpp, byte for byte.'
      : `is not quine.cpp (${source.length} bytes): they differ first at byte ${judge.firstDifference()}.`);
  }
}

// The ring that what a program writes goes through, in bytes: a power of
// two. The terminal is given it in writes of WRITE bytes at most.
const RING = 1 << 18;
const WRITE = 1 << 14;

// How many bytes of what a program writes the page keeps for scripts
// (window.quine.output()): enough for any line the tests type and get back.
const KEPT = 1 << 20;

// What the terminal is given of a program's output: its bytes, but for the
// counts of the control sequences that xterm.js carries out once for each
// unit asked (repeat a character, insert or delete lines, scroll, tab
// back): there a count past the screen's size has it work for minutes or
// run out of memory, where a terminal would do no more than fill or clear
// the screen. Such a count is made the screen's height (lines, scrolls) or
// width (repeats, tabs). Only the parameters of a sequence (CSI, as ESC [
// or as U+009B) are held until its final byte; the rest goes as it comes.
// As xterm.js's parser does, controls inside a sequence are carried out
// where they stand, DEL is ignored, and ESC, CAN, SUB or another C1
// control ends the sequence unfinished.
const ROWS_OF = new Set(['L', 'M', 'S', 'T'].map((c) => c.charCodeAt(0)));
const COLUMNS_OF = new Set(['b', 'Z'].map((c) => c.charCodeAt(0)));
const LONGEST = 256; // parameter bytes held at most: past it, every count is bounded

class Counts {
  constructor(terminal) {
    this.terminal = terminal;
    this.state = 'text'; // text, escape, c2 (0xC2: perhaps a C1 control), csi, csi-c2, over
    this.held = new Uint8Array(0); // an unfinished sequence's parameters, from the last piece
    this.run = 0; // in a sequence: the count being read, and the largest
    this.largest = 0;
  }

  take(piece) {
    // A sequence's parameters go on from the last piece: they are taken
    // again with this one.
    const bytes = this.held.length ? concat([this.held, piece]) : piece;
    this.held = new Uint8Array(0);
    const out = [];
    let from = 0; // the start of what goes as it is
    let start = 0; // in a sequence: where its parameters start
    const emit = (to) => {
      if (to > from) out.push(bytes.subarray(from, to));
      from = to;
    };
    // Where the next ESC and the next 0xC2 are, from where they were last
    // looked for (the end if there is none).
    let escape = -1;
    let c2 = -1;
    const find = (byte, at) => {
      const found = bytes.indexOf(byte, at);
      return found < 0 ? bytes.length : found;
    };
    for (let at = 0; at < bytes.length; at++) {
      const byte = bytes[at];
      switch (this.state) {
        case 'text':
          // Straight to the next ESC or 0xC2.
          if (escape < at) escape = find(0x1b, at);
          if (c2 < at) c2 = find(0xc2, at);
          at = Math.min(escape, c2);
          if (at < bytes.length) this.state = bytes[at] === 0x1b ? 'escape' : 'c2';
          break;
        case 'escape':
        case 'c2':
          if ((this.state === 'escape' && byte === 0x5b) || (this.state === 'c2' && byte === 0x9b)) {
            this.state = 'csi';
            start = at + 1;
            this.run = this.largest = 0;
          } else {
            this.state = 'text';
            at--; // taken again as text
          }
          break;
        case 'csi':
          if (byte >= 0x30 && byte <= 0x39) {
            this.run = Math.min(this.run * 10 + byte - 0x30, 2 ** 31);
            this.largest = Math.max(this.largest, this.run);
          } else if (byte >= 0x3a && byte <= 0x3f || byte >= 0x20 && byte <= 0x2f) {
            this.run = 0;
          } else if (byte >= 0x40 && byte <= 0x7e) {
            const bound = ROWS_OF.has(byte) ? this.terminal.rows : COLUMNS_OF.has(byte) ? this.terminal.cols : Infinity;
            if (this.largest > bound) {
              emit(start);
              out.push(bounded(bytes.subarray(start, at), bound));
              from = at;
            }
            this.state = 'text';
          } else if (byte === 0x1b || byte === 0x18 || byte === 0x1a) {
            // ESC, CAN or SUB: the sequence ends unfinished, and this byte
            // is taken again as text.
            this.state = 'text';
            at--;
          } else if (byte === 0xc2) {
            this.state = 'csi-c2';
          }
          // Other controls are carried out where they stand, and DEL is
          // ignored: the count goes on. So it is taken to go on past other
          // bytes past ASCII too, which is never less.
          if (this.state === 'csi' && at - start >= LONGEST) {
            // Too long to hold: every count is bounded now, and the
            // digits that follow are dropped.
            emit(start);
            out.push(bounded(bytes.subarray(start, at + 1), Math.min(this.terminal.rows, this.terminal.cols)));
            from = at + 1;
            this.state = 'over';
          }
          break;
        case 'csi-c2':
          // A C1 control ends the sequence unfinished: taken again as
          // text, from its 0xC2.
          if (byte >= 0x80 && byte <= 0x9f) {
            this.state = 'c2';
          } else {
            this.state = 'csi';
          }
          at--;
          break;
        case 'over':
          if (byte >= 0x30 && byte <= 0x39) {
            emit(at);
            from = at + 1;
          } else if (byte >= 0x40 && byte <= 0x7e || byte === 0x1b || byte === 0x18 || byte === 0x1a) {
            this.state = 'text';
            if (byte < 0x40) at--;
          }
          break;
      }
    }
    if (this.state === 'csi' || this.state === 'csi-c2') {
      emit(start);
      this.held = bytes.slice(start);
      if (this.state === 'csi-c2') this.state = 'csi';
      // Read again with the next piece.
      this.run = this.largest = 0;
    } else {
      emit(bytes.length);
    }
    return out.length === 1 ? out[0] : concat(out);
  }
}

// BYTES, a sequence's parameters, with each count above BOUND made BOUND.
// Controls among them come first, as they are carried out where they
// stand; DEL, which xterm.js ignores there, is left out. A byte past ASCII
// stays where it is, and ends a count.
function bounded(bytes, bound) {
  const controls = [];
  const rest = [];
  let digits = [];
  const count = () => {
    const value = digits.reduce((sum, digit) => Math.min(sum * 10 + digit - 0x30, 2 ** 31), 0);
    rest.push(...(value > bound ? Array.from(String(bound), (c) => c.charCodeAt(0)) : digits));
    digits = [];
  };
  for (const byte of bytes) {
    if (byte < 0x20) controls.push(byte);
    else if (byte >= 0x30 && byte <= 0x39) digits.push(byte);
    else if (byte !== 0x7f) {
      count();
      rest.push(byte);
    }
  }
  count();
  return Uint8Array.from([...controls, ...rest]);
}

// The first LIMIT bytes of what comes.
class Kept {
  constructor(limit) {
    this.limit = limit;
    this.chunks = [];
    this.size = 0;
  }

  take(bytes) {
    if (this.size >= this.limit) return;
    const part = bytes.subarray(0, this.limit - this.size);
    this.chunks.push(part);
    this.size += part.length;
  }

  bytes() {
    return concat(this.chunks);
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
