// The regenerate tool's splice and rules, as the page calls them:
// splice.wasm, built from tools/regenerate/splice.cpp and rules.cpp by the
// wasi toolchain, through the plain functions of splice-entry.cpp. Nothing
// of the splice is written here, and no rule: the standards, the flags, the
// limits and every text the page says are the module's.
//
// One instance serves call after call, until a call traps (a refusal
// traps): a trapped instance is never used again, and the next call takes a
// fresh one. (A fresh instance for each call would reserve a memory for
// each, and the editor splits its text at every key: the engine could run
// out of room for the programs' memories before it collected them.) Texts
// are bytes (Uint8Array), as the tool reads a file.

// What the splice refuses: the tool's own message; the file stays as it was.
export class Refusal extends Error {}

const decoder = new TextDecoder();
const encoder = new TextEncoder();

export class Splice {
  constructor(module) {
    this.module = module;
    this.live = null;
    this.kept = null;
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

  // The tool's rules: { standards (each by its names, in order), bootstrap
  // (its standard), strictWarnings, limits: { build, program } (seconds) }.
  rules() {
    this.kept ??= JSON.parse(decoder.decode(this.call('quine_rules', []).outputs[0]));
    return this.kept;
  }

  // The most a program may write in a run of a text of SIZE bytes.
  outputBound(size) {
    return this.call('quine_output_bound', [], size).number;
  }

  // The rules' text NAME (tools/regenerate/rules.hpp) of ARGS: its texts
  // and its numbers, each in the order the rule takes them.
  text(name, ...args) {
    const texts = args.filter((arg) => typeof arg === 'string');
    const numbers = args.filter((arg) => typeof arg === 'number');
    if (texts.length + numbers.length !== args.length || texts.length > 3 || numbers.length > 3) {
      throw new TypeError(`the text ${name} takes up to three texts and three numbers`);
    }
    // Every input set, so that no text is read from an earlier call.
    const inputs = [name, ...texts, '', '', ''].slice(0, 4).map((text) => encoder.encode(text));
    while (numbers.length < 3) numbers.push(0);
    return decoder.decode(this.call('quine_text', inputs, ...numbers).outputs[0]);
  }

  // The first COUNT lines of TEXT as a refusal shows them.
  firstLines(text, count = 20) {
    return decoder.decode(this.call('quine_first_lines', [text], count).outputs[0]);
  }
}
