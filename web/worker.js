// Runs quine.wasm with a WASI shim: standard output and error go to the
// page's terminal, standard input blocks on the shared buffer until the
// page has a line for it (see main.js).
import { WASI, Fd, ConsoleStdout, wasi } from './vendor/browser_wasi_shim/index.js';

// Standard input: a terminal's, one line at a time.
class TerminalInput extends Fd {
  constructor(control, data) {
    super();
    this.control = control;
    this.data = data;
    this.rest = new Uint8Array(0); // what was read but not yet taken
  }

  fd_fdstat_get() {
    const fdstat = new wasi.Fdstat(wasi.FILETYPE_CHARACTER_DEVICE, 0);
    fdstat.fs_rights_base = BigInt(wasi.RIGHTS_FD_READ);
    return { ret: wasi.ERRNO_SUCCESS, fdstat };
  }

  fd_read(size) {
    // The C library may ask for nothing before it asks for its buffer.
    if (size === 0) return { ret: wasi.ERRNO_SUCCESS, data: new Uint8Array(0) };
    if (this.rest.length === 0) {
      Atomics.store(this.control, 0, 1);
      postMessage({ type: 'read' });
      while (Atomics.load(this.control, 0) === 1) Atomics.wait(this.control, 0, 1);
      this.rest = this.data.slice(0, Atomics.load(this.control, 1));
      Atomics.store(this.control, 0, 0);
    }
    const taken = this.rest.slice(0, size);
    this.rest = this.rest.slice(taken.length);
    return { ret: wasi.ERRNO_SUCCESS, data: taken };
  }
}

onmessage = ({ data: { module, shared } }) => {
  try {
    const write = (bytes) => postMessage({ type: 'write', bytes: bytes.slice() });
    const fds = [
      new TerminalInput(new Int32Array(shared, 0, 2), new Uint8Array(shared, 8)),
      new ConsoleStdout(write),
      new ConsoleStdout(write),
    ];
    const shim = new WASI(['quine.wasm'], [], fds);
    const instance = new WebAssembly.Instance(module, { wasi_snapshot_preview1: shim.wasiImport });
    postMessage({ type: 'exit', status: shim.start(instance) });
  } catch (error) {
    postMessage({ type: 'error', message: String(error && error.message || error) });
  }
};
