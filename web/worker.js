// Runs quine.wasm with a WASI shim: standard output and error go to the
// page's terminal, standard input blocks on the shared buffer until the
// page has a line for it (see main.js), or is replayed where the page has
// no SharedArrayBuffer (replay.js). The exit status posted is the
// module's own: what it passed to proc_exit, or 0 when _start returned.
import { WASI, Fd, ConsoleStdout, wasi } from './vendor/browser_wasi_shim/index.js';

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

onmessage = ({ data: { module, shared, replay } }) => {
  try {
    // A replay leaves out what the runs before it wrote.
    let skip = replay ? replay.skip : 0;
    const write = (bytes) => {
      if (skip >= bytes.length) {
        skip -= bytes.length;
        return;
      }
      postMessage({ type: 'write', bytes: bytes.slice(skip) });
      skip = 0;
    };
    const input = replay
      ? new ReplayedInput(replay.pieces)
      : new TerminalInput(new Int32Array(shared, 0, 2), new Uint8Array(shared, 8));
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
