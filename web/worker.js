// Runs quine.wasm with a WASI shim: standard output and error go to the
// page's terminal, standard input blocks on the shared buffer until the
// page has a line for it (see main.js), or is replayed where the page has
// no SharedArrayBuffer (replay.js). The exit status posted is the
// module's own: what it passed to proc_exit, or 0 when _start returned.
import { WASI, Fd, ConsoleStdout, wasi } from '@bjorn3/browser_wasi_shim';

// Standard input: a terminal's. A read waits until the page has a piece of
// a line, or the input's end, and gets no more than that piece.
class TerminalInput extends Fd {
  constructor(control, data) {
    super();
    this.control = control;
    this.data = data;
    this.rest = new Uint8Array(0); // the piece given, not yet taken
    this.mayWait = false; // true at the start of each fd_read call
  }

  fd_fdstat_get() {
    const fdstat = new wasi.Fdstat(wasi.FILETYPE_CHARACTER_DEVICE, 0);
    fdstat.fs_rights_base = BigInt(wasi.RIGHTS_FD_READ);
    return { ret: wasi.ERRNO_SUCCESS, fdstat };
  }

  // The shim calls this once for each buffer of the program's fd_read. Only
  // the first may wait: once one buffer has bytes, the rest take what is
  // left of the piece, as a terminal's read returns what it has.
  fd_read(size) {
    // The C library may ask for nothing before it asks for its buffer.
    if (size === 0) return { ret: wasi.ERRNO_SUCCESS, data: new Uint8Array(0) };
    if (this.rest.length === 0 && this.mayWait) {
      Atomics.store(this.control, 0, 1);
      postMessage({ type: 'read' });
      while (Atomics.load(this.control, 0) === 1) Atomics.wait(this.control, 0, 1);
      this.rest = this.data.slice(0, Atomics.load(this.control, 1));
      Atomics.store(this.control, 0, 0);
    }
    this.mayWait = false;
    const taken = this.rest.slice(0, size);
    this.rest = this.rest.slice(taken.length);
    return { ret: wasi.ERRNO_SUCCESS, data: taken };
  }
}

// Standard output and error: a write puts its bytes in the ring (see
// main.js), and waits while the ring is full, as a program writing to a
// slow terminal does; it wakes the page if the page found the ring empty.
class TerminalOutput {
  constructor(control, ring) {
    this.control = control;
    this.ring = ring;
    this.head = Atomics.load(control, 2);
  }

  write(bytes) {
    const { control, ring } = this;
    for (let at = 0; at < bytes.length;) {
      const tail = Atomics.load(control, 3);
      const room = ring.length - ((this.head - tail) | 0);
      if (room === 0) {
        Atomics.wait(control, 3, tail);
        continue;
      }
      const size = Math.min(room, bytes.length - at);
      const to = this.head & (ring.length - 1);
      const first = Math.min(size, ring.length - to);
      ring.set(bytes.subarray(at, at + first), to);
      ring.set(bytes.subarray(at + first, at + size), 0);
      at += size;
      this.head = (this.head + size) | 0;
      Atomics.store(control, 2, this.head);
      if (Atomics.exchange(control, 4, 0) === 1) postMessage({ type: 'written' });
    }
  }
}

// Standard input replayed, where the page has no SharedArrayBuffer
// (replay.js): the pieces given so far, one to each read; a read past them
// says so and ends the run (Unwound), to be run again with the next.
class Unwound extends Error {}

class ReplayedInput extends TerminalInput {
  constructor(pieces) {
    super(null, null);
    this.pieces = pieces;
  }

  fd_read(size) {
    if (size !== 0 && this.rest.length === 0 && this.mayWait) {
      if (this.pieces.length === 0) {
        postMessage({ type: 'read' });
        throw new Unwound();
      }
      this.rest = this.pieces.shift();
      this.mayWait = false;
    }
    return super.fd_read(size);
  }
}

onmessage = ({ data: { module, shared, input: inputPlace, output: outputPlace, replay } }) => {
  try {
    let write, input;
    if (replay) {
      // A replay leaves out what the runs before it wrote, and posts what
      // is new: there is no ring without a SharedArrayBuffer.
      let skip = replay.skip;
      write = (bytes) => {
        if (skip >= bytes.length) {
          skip -= bytes.length;
          return;
        }
        postMessage({ type: 'write', bytes: bytes.slice(skip) });
        skip = 0;
      };
      input = new ReplayedInput(replay.pieces);
    } else {
      const [inputAt, inputSize] = inputPlace;
      const [outputAt, outputSize] = outputPlace;
      const control = new Int32Array(shared, 0, 5);
      const output = new TerminalOutput(control, new Uint8Array(shared, outputAt, outputSize));
      write = (bytes) => output.write(bytes);
      input = new TerminalInput(control, new Uint8Array(shared, inputAt, inputSize));
    }
    const fds = [input, new ConsoleStdout(write), new ConsoleStdout(write)];
    const shim = new WASI(['quine.wasm'], [], fds);
    const read = shim.wasiImport.fd_read;
    shim.wasiImport.fd_read = (fd, ...rest) => {
      input.mayWait = true;
      return read(fd, ...rest);
    };
    const instance = new WebAssembly.Instance(module, { wasi_snapshot_preview1: shim.wasiImport });
    let status;
    try {
      status = shim.start(instance);
    } catch (error) {
      // A replay's read past its input: the page runs it again.
      if (error instanceof Unwound) return;
      // A trap (abort(), an unreachable, a bad memory access) ends the
      // module with no status of its own, as a fault ends a native program.
      if (!(error instanceof WebAssembly.RuntimeError)) throw error;
      postMessage({ type: 'trap', message: error.message });
      return;
    }
    postMessage({ type: 'exit', status });
  } catch (error) {
    postMessage({ type: 'error', message: String(error && error.message || error) });
  }
};
