// Regenerate, in the page, as tools/regenerate does it (docs/changing.md):
// the file split around its literal and settled by the tool's own splice
// (splice.wasm), the bootstrap built by Clang in a worker and run with
// input at its end, its output the result; the result built with the
// project's warnings as errors in every standard the compiler knows, each
// program run and made to write the result again. A refusal says what
// the tool says, and the text stays as it was. The standards, the flags,
// the limits and every text are the tool's rules, read from the module
// (splice.js): this file runs the jobs they name and says what they say.
//
// Once the bootstrap and C++11 have passed, the result can run (onRunnable)
// while the other standards are checked, each in a compiler worker of its
// own, as many at once as the engine has cores and memory for. The result
// is a result only once all have passed: a later refusal refuses it.
import { Splice, Refusal } from './splice.js';
import { same } from '../bytes.js';

// The compiler's own flags, as CXXFLAGS gives them to the tool: this C++
// library has no exceptions, as the wasi leg's has none.
const flags = ['-fno-exceptions'];
const compilerName = 'clang++';
const encoder = new TextEncoder();

class Stopped extends Error {}

// Clang in a worker; a compile past its limit ends the worker, and the next
// compile starts another.
class Compiler {
  constructor(onProgress) {
    this.onProgress = onProgress;
    this.worker = null;
    this.next = 0;
    this.version = null;
  }

  start() {
    if (this.worker) return;
    this.worker = new Worker(new URL('clang-worker.js', import.meta.url), { type: 'module' });
  }

  // Runs clang++ with ARGS on FILES: { ok, files, diagnostics }; null past
  // LIMIT seconds (null: no limit, for the first fetch).
  run(args, files, limit) {
    this.start();
    const worker = this.worker;
    const id = ++this.next;
    return new Promise((resolve, reject) => {
      let timer = null;
      const finish = () => {
        clearTimeout(timer);
        worker.removeEventListener('message', listen);
        worker.removeEventListener('error', failed);
      };
      const listen = ({ data }) => {
        if (data.id !== id) return;
        if (data.type === 'progress') {
          this.onProgress(data.done, data.total);
          return;
        }
        finish();
        if (data.type === 'failed') reject(new Error(`the compiler could not be loaded: ${data.message}`));
        else {
          this.version = data.version;
          resolve(data);
        }
      };
      const failed = (event) => {
        finish();
        this.stop();
        reject(new Error(`the compiler's worker failed: ${event.message}`));
      };
      worker.addEventListener('message', listen);
      worker.addEventListener('error', failed);
      if (limit !== null) {
        timer = setTimeout(() => {
          finish();
          this.stop();
          resolve(null);
        }, limit * 1000);
      }
      worker.postMessage({ id, args, files });
    });
  }

  stop() {
    this.worker?.terminate();
    this.worker = null;
  }
}

// Runs MODULE in a worker of its own with input at its end: { status,
// output, errors } or { timedOut } past LIMIT seconds, { tooMuch } past
// OUTPUT bytes, { trap }.
function runProgram(module, limit, output) {
  return new Promise((resolve) => {
    const worker = new Worker(new URL('program-worker.js', import.meta.url), { type: 'module' });
    const end = (what) => {
      clearTimeout(timer);
      worker.terminate();
      resolve(what);
    };
    const timer = setTimeout(() => end({ timedOut: true }), limit * 1000);
    worker.onmessage = ({ data }) => {
      if (data.type === 'exit') end({ status: data.status, output: data.output, errors: data.errors });
      else if (data.type === 'too-much') end({ tooMuch: true });
      else end({ trap: data.message, output: data.output, errors: data.errors });
    };
    worker.onerror = (event) => end({ trap: event.message });
    worker.postMessage({ module, limit: output });
  });
}

// How many compilers may run at once: one for each core but the page's,
// no more than the memory the engine says it has allows (each holds a few
// hundred MB), and no more than the STANDARDS after C++11.
export function compilersAtOnce(standards) {
  const cores = Math.max(1, (navigator.hardwareConcurrency || 2) - 1);
  const memory = navigator.deviceMemory ? Math.max(1, Math.floor(navigator.deviceMemory / 2)) : 2;
  return Math.min(cores, memory, standards.length - 1);
}

// The probe's answer is kept for the compiler's version it was asked of.
const probeKey = (version) => `quine-standards-${version}`;

export class Regenerator {
  // SPLICE: the compiled splice.wasm; onProgress(done, total): the
  // compiler's bytes as they arrive.
  constructor(splice, onProgress = () => {}) {
    this.splice = new Splice(splice);
    this.compiler = new Compiler(onProgress);
    // The compilers that check the other standards, loaded once the first
    // has kept the compiler's files, and kept warm.
    const { standards } = this.splice.rules();
    this.checkers = Array.from({ length: Math.max(0, compilersAtOnce(standards) - 1) }, () => new Compiler(() => {}));
    this.known = null; // the standards the compiler takes, once probed
    this.loading = null;
  }

  // Fetches and loads the compiler, if it is not yet, then warms the
  // checkers (from the files the first one kept).
  load() {
    this.loading ??= this.compiler.run(null, {}, null).then(() => {
      for (const checker of this.checkers) checker.run(null, {}, null).catch(() => {});
    }).catch((error) => {
      this.loading = null;
      throw error;
    });
    return this.loading;
  }

  // TEXT (bytes) regenerated: { ok: true, text, message, checks } or { ok:
  // false, message, checks }, the checks listed to the user as they ran.
  // onCheck(checks) after each change of a check. onRunnable({ text,
  // module }) once the result may run, before the other standards are
  // checked. LIMITS: the tool's unless given.
  async regenerate(text, { name = 'quine.cpp', limits = this.splice.rules().limits, onCheck = () => {}, onRunnable = () => {} } = {}) {
    const checks = [];
    // The refusal as the tool writes it, without its last line feed.
    const refuse = (why) => ({ ok: false, message: this.splice.text('Refused', name, why).slice(0, -1), checks });
    const listed = async (what, work) => {
      const entry = { what, state: 'running', started: performance.now(), ms: null };
      checks.push(entry);
      onCheck(checks);
      try {
        const result = await work();
        entry.state = 'done';
        return result;
      } catch (error) {
        entry.state = 'refused';
        throw error;
      } finally {
        entry.ms = performance.now() - entry.started;
        onCheck(checks);
      }
    };
    try {
      return await this.#regenerate(text, name, limits, listed, onRunnable);
    } catch (error) {
      if (error instanceof Refusal) return refuse(error.message);
      throw error;
    }
  }

  async #regenerate(text, name, limits, listed, onRunnable) {
    const splice = this.splice;
    const rules = splice.rules();
    const say = (rule, ...args) => splice.text(rule, ...args);
    if (splice.hasCrlf(text)) throw new Refusal(say('HasCrlfRefusal'));
    const settled = splice.bootstrap(text);
    const outputLimit = splice.outputBound(text.length);

    await listed('the compiler', () => this.load());
    const known = await listed('the standards it knows', () => this.#probe(limits));

    // Builds SOURCE in STANDARD (strict: with warnings as errors) and runs
    // it; returns what it wrote, or refuses as the tool does.
    const buildAndRun = async (what, file, source, standard, strict, compiler = this.compiler) => {
      const args = [compilerName, ...flags, `-std=${standard}`, ...(strict ? rules.strictWarnings : [])];
      const command = args.join(' ');
      const built = await compiler.run([...args, '-o', 'program', file], { [file]: source }, limits.build);
      if (built === null) throw new Refusal(say('Ended', say('TheCompiler', compilerName), say('DidNotEnd', limits.build)));
      if (!built.ok || !built.files.program) {
        throw new Refusal(say('DoesNotBuild', what, command) + splice.firstLines(encoder.encode(built.diagnostics)));
      }
      const module = await WebAssembly.compile(built.files.program);
      const ran = await runProgram(module, limits.program, outputLimit);
      if (ran.timedOut) throw new Refusal(say('Ended', what, say('DidNotEnd', limits.program)));
      if (ran.tooMuch) throw new Refusal(say('Ended', what, say('WroteMoreThan', outputLimit)));
      const said = ran.errors?.length ? splice.firstLines(ran.errors) : '';
      if (ran.trap !== undefined) throw new Refusal(say('EndedIn', what, standard, say('EndedByTrap', String(ran.trap))) + said);
      if (ran.status !== 0) throw new Refusal(say('EndedIn', what, standard, say('EndedWithStatus', ran.status)) + said);
      return { output: ran.output, command, module };
    };

    const boot = await listed(`the bootstrap (-std=${rules.bootstrap})`,
      () => buildAndRun(say('TheBootstrap'), 'bootstrap.cpp', settled.bootstrap, rules.bootstrap, false));
    const result = boot.output;
    let written;
    try {
      written = splice.split(result).template;
    } catch (error) {
      if (error instanceof Refusal) throw new Refusal(say('NotThisShape', error.message));
      throw error;
    }
    if (!same(written, settled.template)) throw new Refusal(say('NotItsOwnSource'));

    // The fixed point, in every standard: C++11 first, then the result may
    // run while the others are checked, each by the next free compiler. A
    // refusal is the first standard's, in the tool's order.
    const check = (standard, compiler) => listed(`-std=${standard}`, async () => {
      const ran = await buildAndRun(say('TheResult'), 'result.cpp', result, standard, true, compiler);
      if (!same(ran.output, result)) {
        throw new Refusal(say('WritesDifferently', ran.command, splice.firstDifference(result, ran.output)));
      }
      return ran;
    });
    const [first, ...later] = known;
    const firstCheck = await check(first);
    onRunnable({ text: result, module: firstCheck.module });
    const compilers = [this.compiler, ...this.checkers];
    const outcomes = new Array(later.length);
    let next = 0;
    await Promise.all(compilers.slice(0, Math.max(1, later.length)).map(async (compiler) => {
      while (next < later.length) {
        const at = next++;
        outcomes[at] = await check(later[at], compiler).then(() => null, (error) => error);
      }
    }));
    const failed = outcomes.find((outcome) => outcome);
    if (failed) throw failed;
    const checked = say('FixedPoint', known.join(' '), compilerName);
    const message = same(result, text)
      ? say('UpToDate', name, checked)
      : say('Regenerated', name, checked, settled.template.length, settled.offset, result.length);
    return { ok: true, text: result, message, module: firstCheck.module };
  }

  // Which -std values the compiler takes, each standard by the first of its
  // names it takes: the tool's probe, an empty file built with each.
  async #probe(limits) {
    if (this.known) return this.known;
    const { standards, bootstrap } = this.splice.rules();
    const key = probeKey(this.compiler.version);
    try {
      const kept = JSON.parse(localStorage.getItem(key));
      if (Array.isArray(kept) && kept.includes(bootstrap)) return (this.known = kept);
    } catch {
      // Nothing kept, or no storage: probed again.
    }
    const known = [];
    for (const names of standards) {
      for (const name of names) {
        const probed = await this.compiler.run([compilerName, ...flags, `-std=${name}`, '-fsyntax-only', 'empty.cpp'],
          { 'empty.cpp': '' }, limits.build);
        if (probed?.ok) {
          known.push(name);
          break;
        }
      }
    }
    if (!known.includes(bootstrap)) throw new Refusal(this.splice.text('NoCxx11', compilerName, flags.join(' ')));
    this.known = known;
    try {
      localStorage.setItem(key, JSON.stringify(known));
    } catch {
      // Not kept: probed again next time.
    }
    return known;
  }
}
