// The program in a worker where the engine has no SharedArrayBuffer, so
// that a worker cannot wait for a line: it replays. The module runs until
// it reads beyond the input given so far; the worker then says so and
// ends there (worker.js). Once the page has the next piece of input, the
// module runs again from its start with all the input given, and what it
// writes again, byte for byte what it wrote before, is left out. The
// program is deterministic: what it writes depends only on its input.
//
// A ReplayWorker stands for the Worker that main.js talks to, with one
// more call: given(bytes), a piece of input (no bytes: its end).
export class ReplayWorker {
  constructor(url, options) {
    this.url = url;
    this.options = options;
    this.worker = null;
    this.module = null;
    this.pieces = [];
    this.written = 0; // bytes written so far, by every run
    this.onmessage = null;
    this.onerror = null;
  }

  postMessage({ module }) {
    this.module = module;
    this.start();
  }

  given(bytes) {
    this.pieces.push(bytes);
    this.start();
  }

  start() {
    this.worker?.terminate();
    const worker = new Worker(this.url, this.options);
    this.worker = worker;
    worker.onmessage = (event) => {
      if (worker !== this.worker) return;
      if (event.data.type === 'write') this.written += event.data.bytes.length;
      this.onmessage?.(event);
    };
    worker.onerror = (event) => {
      if (worker === this.worker) this.onerror?.(event);
    };
    worker.postMessage({ module: this.module, replay: { pieces: this.pieces, skip: this.written } });
  }

  terminate() {
    this.worker?.terminate();
    this.worker = null;
  }
}
