// The regenerate tool's splice, as the page calls it: splice.wasm, built
// from tools/regenerate/splice.cpp by the wasi toolchain, through the plain
// functions of splice-entry.cpp. Nothing of the splice is written here.
//
// One instance serves call after call, until a call traps (a refusal
// traps): a trapped instance is never used again, and the next call takes a
// fresh one. (A fresh instance for each call would reserve a memory for
// each, and the editor splits its text at every key: the engine could run
// out of room for the programs' memories before it collected them.) Texts
// are bytes (Uint8Array), as the tool reads a file.

// What the splice refuses: the tool's own message, the file left as it was.
export class Refusal extends Error {}

const decoder = new TextDecoder();

export class Splice {
  constructor(module) {
    this.module = module;
    this.live = null;
    // The C library's few WASI functions (abort's message, stdio's flush)
    // are never reached by the splice; each says "not supported".
    this.wasi = {};
    for (const { module: from, name } of WebAssembly.Module.imports(module)) {
      if (from === 'wasi_snapshot_preview1') this.wasi[name] = () => 52; // ENOSYS
    }
  }

  // A live instance: { exports, memory, refusal }.
  instance() {
    if (this.live) return this.live;
    const live = { exports: null, memory: null, refusal: null };
    const instance = new WebAssembly.Instance(this.module, {
      quine: {
        refuse: (at, size) => {
          live.refusal = decoder.decode(new Uint8Array(live.memory.buffer, at, size));
        },
      },
      wasi_snapshot_preview1: this.wasi,
    });
    live.exports = instance.exports;
    live.memory = instance.exports.memory;
    live.exports._initialize();
    this.live = live;
    return live;
  }

  // Calls the entry's NAME with ARGS and INPUTS put in place; returns its
  // result, its two outputs and its number, or throws the splice's Refusal.
  call(name, inputs, ...args) {
    const live = this.instance();
    const { exports: e, memory } = live;
    let result;
    try {
      inputs.forEach((bytes, which) => {
        const at = e.quine_input(which, bytes.length);
        new Uint8Array(memory.buffer, at, bytes.length).set(bytes);
      });
      result = e[name](...args);
    } catch (error) {
      this.live = null;
      if (live.refusal !== null) throw new Refusal(live.refusal);
      throw error;
    }
    const output = (which) =>
      new Uint8Array(memory.buffer, e.quine_output(which), e.quine_output_size(which)).slice();
    return { result, outputs: [output(0), output(1)], number: Number(e.quine_number()) };
  }

  // Whether TEXT has a CR LF pair.
  hasCrlf(text) {
    return this.call('quine_has_crlf', [text]).result === 1;
  }

  // TEXT split around its literal: { template, offset, literal }.
  split(text) {
    const { outputs, number } = this.call('quine_split', [text]);
    return { template: outputs[0], offset: number, literal: text.slice(number, number + text.length - outputs[0].length) };
  }

  // TEXT split and settled: { template, offset, bootstrap }.
  bootstrap(text) {
    const { outputs, number } = this.call('quine_bootstrap', [text]);
    return { template: outputs[0], bootstrap: outputs[1], offset: number };
  }

  // What the program TEXT settles to will most likely write (the tool's
  // guess, to build ahead of the bootstrap): bytes, or null where there is
  // none.
  foresee(text) {
    const { result, outputs } = this.call('quine_foresee', [text]);
    return result === 1 ? outputs[0] : null;
  }

  // Where A and B first differ: "byte N, line M".
  firstDifference(a, b) {
    return decoder.decode(this.call('quine_first_difference', [a, b]).outputs[0]);
  }

  // The first COUNT lines of TEXT as a refusal shows them.
  firstLines(text, count = 20) {
    return decoder.decode(this.call('quine_first_lines', [text], count).outputs[0]);
  }
}
