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

// A compile that was not let finish: dropped with its Regenerate, or a
// background compile that gave its worker up.
class Stopped extends Error {}

// Clang in a worker; a compile past its limit ends the worker, and the next
// compile starts another.
class Compiler {
  constructor(onProgress) {
    this.onProgress = onProgress;
    this.worker = null;
    this.next = 0;
    this.version = null;
    this.job = null; // the pool's job it runs
    this.abandon = null; // ends the compile under way, with Stopped
    this.loaded = false; // the worker has the compiler loaded
  }

  start() {
    if (this.worker) return;
    this.worker = new Worker(new URL('clang-worker.js', import.meta.url), { type: 'module' });
  }

  // Runs clang++ with ARGS on FILES: { ok, files, diagnostics }; null past
  // LIMIT seconds (null: no limit, for the first fetch). The limit is the
  // compile's, as the tool's is: a worker started afresh (the first, or one
  // started again after a compile past its limit or given up) loads the
  // compiler first with no limit, which on a slow engine on a busy machine
  // took longer than a compile's limit by itself.
  async run(args, files, limit) {
    if (args !== null && !this.loaded) await this.#ask({ args: null, files: {} }, null);
    return this.#ask({ args, files }, limit);
  }

  // A fixed piece of work in the worker alone, without the compiler: how
  // long it took there, in ms.
  async spin(rounds) {
    return (await this.#ask({ spin: rounds }, null)).ms;
  }

  #ask(message, limit) {
    this.start();
    const worker = this.worker;
    const id = ++this.next;
    return new Promise((resolve, reject) => {
      let timer = null;
      const finish = () => {
        clearTimeout(timer);
        if (this.abandon === abandon) this.abandon = null;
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
          if (data.version) {
            this.version = data.version;
            if (worker === this.worker) this.loaded = true;
          }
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
      const abandon = () => {
        finish();
        this.stop();
        reject(new Stopped());
      };
      this.abandon = abandon;
      worker.postMessage({ id, ...message });
    });
  }

  stop() {
    this.worker?.terminate();
    this.worker = null;
    this.loaded = false;
  }
}

// The compilers, kept warm, and the compiles waiting for one, in order;
// background compiles (the warm-up, the precompiled headers) wait behind
// every other, and one under way gives its compiler up to a Regenerate's
// that finds none free (the compiler starts again, from its kept code).
class Pool {
  constructor(compilers) {
    this.compilers = compilers;
    this.waiting = [];
  }

  // clang++ ARGS on FILES in the next free compiler: as Compiler.run.
  // BATCH: a Regenerate's, whose waiting compiles drop() drops.
  run(args, files, limit, { background = false, batch = null } = {}) {
    return new Promise((resolve, reject) => {
      const job = { args, files, limit, background, batch, resolve, reject };
      const at = background ? -1 : this.waiting.findIndex((other) => other.background);
      if (at < 0) this.waiting.push(job);
      else this.waiting.splice(at, 0, job);
      this.#next();
    });
  }

  // Drops BATCH's compiles that are still waiting.
  drop(batch) {
    const dropped = this.waiting.filter((job) => job.batch === batch);
    this.waiting = this.waiting.filter((job) => job.batch !== batch);
    for (const job of dropped) job.reject(new Stopped());
  }

  // Whether no compile waits or runs but in the background.
  get quiet() {
    return this.waiting.every((job) => job.background) && this.compilers.every((c) => !c.job || c.job.background);
  }

  #next() {
    while (this.waiting.length) {
      const job = this.waiting[0];
      let compiler = this.compilers.find((c) => !c.job);
      if (!compiler && !job.background) {
        compiler = this.compilers.find((c) => c.job?.background);
        if (compiler) compiler.abandon?.();
      }
      if (!compiler) return;
      this.waiting.shift();
      this.#start(compiler, job);
    }
  }

  #start(compiler, job) {
    compiler.job = job;
    compiler.run(job.args, job.files, job.limit).then(job.resolve, (error) => {
      // A background compile that gave its compiler up waits again.
      if (error instanceof Stopped && job.background) this.waiting.push(job);
      else job.reject(error);
    }).finally(() => {
      if (compiler.job === job) compiler.job = null;
      this.#next();
    });
  }
}

// Runs MODULE in a worker of its own with input at its end: { status,
// output, errors } or { timedOut } past LIMIT seconds, { tooMuch } past
// OUTPUT bytes, { trap }; { stopped } once BATCH is over.
function runProgram(module, limit, output, batch) {
  return new Promise((resolve) => {
    const worker = new Worker(new URL('program-worker.js', import.meta.url), { type: 'module' });
    const end = (what) => {
      clearTimeout(timer);
      worker.terminate();
      batch.programs.delete(end);
      resolve(what);
    };
    batch.programs.add(end);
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

// How many compilers can really run at once. hardwareConcurrency says
// too much where the engine may use fewer cores than the machine has
// (Firefox said 15 with 2 allowed), so a fixed piece of work is timed in
// one of the workers alone, then in all of them at once: as many as the
// engine runs side by side each take as long as one alone. At most one for
// the bootstrap and each standard, and no more than the memory the engine
// reports allows (each compiler holds a few hundred MB while it builds; an
// engine that reports none is taken to allow four).
async function measureCompilers(compilers) {
  const rounds = 1e7; // some 15 ms on a core of 2025
  await Promise.all(compilers.map((compiler) => compiler.spin(rounds))); // the engine compiles the loop
  const alone = Math.min(await compilers[0].spin(rounds), await compilers[0].spin(rounds));
  const together = (await Promise.all(compilers.map((compiler) => compiler.spin(rounds)))).sort((a, b) => a - b);
  const median = together[Math.floor(together.length / 2)];
  const memory = navigator.deviceMemory ? Math.max(1, Math.floor(navigator.deviceMemory / 2)) : 4;
  const parallel = Math.round((compilers.length * alone) / Math.max(alone, median));
  return { size: Math.max(1, Math.min(parallel, memory, compilers.length)), alone, together };
}

// The probe's answer is kept for the compiler's version it was asked of.
const probeKey = (version) => `quine-standards-${version}`;

// The header the page precompiles, in each standard, with the checks'
// flags: the file's own first line. A build uses it only for a source that
// begins with exactly that line, where including it once more before the
// source changes nothing (the header's include guard); and only to build
// sooner: a build with it that does not pass is built again without it, so
// that a verdict and its words are always those of the plain build. Kept
// in the Cache API by the compiler's version and the header's command.
const header = encoder.encode('#include <iostream>\n');
const headerName = 'quine-header.hpp';
const pchName = 'quine-header.pch';
const headerCache = (version) => `quine-headers-${version}`;

function begins(text, prefix) {
  return text.length >= prefix.length && prefix.every((byte, i) => byte === text[i]);
}

export class Regenerator {
  // SPLICE: the compiled splice.wasm; onProgress(done, total): the
  // compiler's bytes as they arrive.
  constructor(splice, onProgress = () => {}) {
    this.splice = new Splice(splice);
    // The first compiler fetches the compiler's files and keeps them; the
    // others load them from the Cache API.
    this.compiler = new Compiler(onProgress);
    this.pool = null; // every compiler, once loaded
    this.known = null; // the standards the compiler takes, once probed
    this.probing = null;
    this.loading = null;
    this.headers = new Map(); // -std → its precompiled header
    this.warming = null;
  }

  // Fetches and loads the compiler, if it is not yet: as many compilers as
  // can run at once, the others loading from the files the first kept.
  load() {
    this.loading ??= (async () => {
      const { standards } = this.splice.rules();
      const most = Math.min(Math.max(1, navigator.hardwareConcurrency || 2), standards.length + 1);
      const all = [this.compiler, ...Array.from({ length: most - 1 }, () => new Compiler(() => {}))];
      this.measured = await measureCompilers(all);
      const { size } = this.measured;
      for (const spare of all.slice(size)) spare.stop();
      await this.compiler.run(null, {}, null);
      const compilers = all.slice(0, size);
      for (const other of compilers.slice(1)) other.run(null, {}, null).catch(() => {});
      this.pool = new Pool(compilers);
    })().catch((error) => {
      this.loading = null;
      throw error;
    });
    return this.loading;
  }

  // The compiler loaded, every compiler warmed by a build, the standards
  // probed and their headers precompiled (or read as kept): once the editor
  // opens, so that Regenerate finds all done. In the background: a
  // Regenerate's compiles go first. A promise of the warm-up's end.
  warm() {
    this.warming ??= (async () => {
      await this.load();
      const { limits, strictWarnings, bootstrap } = this.splice.rules();
      const known = await this.#probe(limits);
      const version = this.compiler.version;
      const cache = self.caches ? await caches.open(headerCache(version)).catch(() => null) : null;
      if (self.caches) {
        for (const old of await caches.keys()) {
          if (old.startsWith(headerCache('')) && old !== headerCache(version)) await caches.delete(old);
        }
      }
      const made = known.map(async (standard) => {
        const args = [compilerName, ...flags, `-std=${standard}`, ...strictWarnings, '-x', 'c++-header', '-o', pchName, headerName];
        const key = new URL(`quine-headers/${standard}?${new URLSearchParams({ args: args.join(' ') })}`, location.href).href;
        const kept = await cache?.match(key).catch(() => null);
        if (kept) {
          this.headers.set(standard, new Uint8Array(await kept.arrayBuffer()));
          return;
        }
        const built = await this.pool.run(args, { [headerName]: header }, limits.build, { background: true });
        const pch = built?.ok ? built.files[pchName] : null;
        if (!pch) return; // builds go on without it
        this.headers.set(standard, pch);
        await cache?.put(key, new Response(pch)).catch(() => {}); // not kept: made again next time
      });
      // Each compiler's first build is its slowest: one each, where no
      // header had to be made.
      const warmed = this.pool.compilers.map(() => this.pool.run([compilerName, ...flags, `-std=${bootstrap}`, '-fsyntax-only', 'warm.cpp'],
        { 'warm.cpp': header }, limits.build, { background: true }).catch(() => {}));
      await Promise.all([...made, ...warmed]);
    })().catch((error) => {
      this.warming = null;
      throw error;
    });
    return this.warming;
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
    const listed = async (what, work, entries = null) => {
      const entry = { what, state: 'running', started: performance.now(), ms: null };
      checks.push(entry);
      entries?.push(entry);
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
    // What one Regenerate builds and runs, and what it builds ahead on a
    // guess: each ends with it, or once it counts for nothing.
    const batches = [];
    const batch = () => {
      const made = { over: false, programs: new Set() };
      batches.push(made);
      return made;
    };
    try {
      return await this.#regenerate(text, name, limits, listed, onRunnable, batch, checks);
    } catch (error) {
      if (error instanceof Refusal) return refuse(error.message);
      throw error;
    } finally {
      // What this Regenerate still had waiting is not built, nor what it
      // built run; the warm-up follows, if the editor never asked for it.
      for (const over of batches) this.#end(over);
      if (this.pool) this.warm().catch(() => {});
    }
  }

  // Ends BATCH: its compiles that wait are dropped, its programs stopped,
  // and what it still builds is not run.
  #end(batch) {
    batch.over = true;
    this.pool?.drop(batch);
    for (const end of [...batch.programs]) end({ stopped: true });
  }

  async #regenerate(text, name, limits, listed, onRunnable, newBatch, checks) {
    const batch = newBatch();
    const splice = this.splice;
    const rules = splice.rules();
    const say = (rule, ...args) => splice.text(rule, ...args);
    if (splice.hasCrlf(text)) throw new Refusal(say('HasCrlfRefusal'));
    const settled = splice.bootstrap(text);
    // What the program will most likely write: its checks start beside the
    // bootstrap, and count only if it writes exactly that (as the tool's).
    const guess = splice.foresee(text);
    const outputLimit = splice.outputBound(text.length);

    await listed('the compiler', () => this.load());
    // Every promise below is awaited in the tool's order, and one that is
    // not (after a refusal) is let end unheard.
    const quietly = (promise) => {
      promise.catch(() => {});
      return promise;
    };

    // Builds SOURCE in STANDARD (strict: with warnings as errors) and runs
    // it; returns what it wrote, or refuses as the tool does.
    const buildAndRun = async (what, file, source, standard, strict, within = batch) => {
      const args = [compilerName, ...flags, `-std=${standard}`, ...(strict ? rules.strictWarnings : [])];
      const command = args.join(' ');
      const pch = begins(source, header) ? this.headers.get(standard) : undefined;
      let built = null;
      if (pch) {
        built = await this.pool.run([...args, '-include-pch', pchName, '-o', 'program', file],
          { [file]: source, [headerName]: header, [pchName]: pch }, limits.build, { batch: within });
        if (!built?.ok || !built.files.program) built = null; // the plain build says
      }
      built ??= await this.pool.run([...args, '-o', 'program', file], { [file]: source }, limits.build, { batch: within });
      if (built === null) throw new Refusal(say('Ended', say('TheCompiler', compilerName), say('DidNotEnd', limits.build)));
      if (!built.ok || !built.files.program) {
        throw new Refusal(say('DoesNotBuild', what, command) + splice.firstLines(encoder.encode(built.diagnostics)));
      }
      if (within.over) throw new Stopped();
      const module = await WebAssembly.compile(built.files.program);
      if (within.over) throw new Stopped();
      const ran = await runProgram(module, limits.program, outputLimit, within);
      if (ran.stopped) throw new Stopped();
      if (ran.timedOut) throw new Refusal(say('Ended', what, say('DidNotEnd', limits.program)));
      if (ran.tooMuch) throw new Refusal(say('Ended', what, say('WroteMoreThan', outputLimit)));
      const said = ran.errors?.length ? splice.firstLines(ran.errors) : '';
      if (ran.trap !== undefined) throw new Refusal(say('EndedIn', what, standard, say('EndedByTrap', String(ran.trap))) + said);
      if (ran.status !== 0) throw new Refusal(say('EndedIn', what, standard, say('EndedWithStatus', ran.status)) + said);
      return { output: ran.output, command, module };
    };

    // The fixed point in STANDARD, of RESULT.
    const check = (standard, result, within = batch, entries = null) => quietly(listed(`-std=${standard}`, async () => {
      const ran = await buildAndRun(say('TheResult'), 'result.cpp', result, standard, true, within);
      if (!same(ran.output, result)) {
        throw new Refusal(say('WritesDifferently', ran.command, splice.firstDifference(result, ran.output)));
      }
      return ran;
    }, entries));

    // At once: the bootstrap, the checks of the guess (C++11 first, the
    // others once the standards are known), and the probe.
    const booting = quietly(listed(`the bootstrap (-std=${rules.bootstrap})`,
      () => buildAndRun(say('TheBootstrap'), 'bootstrap.cpp', settled.bootstrap, rules.bootstrap, false)));
    const ahead = { batch: newBatch(), entries: [], checks: [] };
    if (guess) ahead.checks.push(check(rules.bootstrap, guess, ahead.batch, ahead.entries));
    const known = await listed('the standards it knows', () => this.#probe(limits));
    if (guess) {
      for (const standard of known.slice(1)) ahead.checks.push(check(standard, guess, ahead.batch, ahead.entries));
    }

    const boot = await booting;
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
    // run while the others are checked. A refusal is the first standard's,
    // in the tool's order. Checks of a guess that was not what the program
    // wrote count for nothing, and are not shown.
    let trials = ahead.checks;
    if (!guess || !same(result, guess)) {
      this.#end(ahead.batch);
      for (const entry of ahead.entries) checks.splice(checks.indexOf(entry), 1);
      trials = known.map((standard) => check(standard, result));
    }
    const firstCheck = await trials[0];
    onRunnable({ text: result, module: firstCheck.module });
    for (const later of trials) await later;
    const checked = say('FixedPoint', known.join(' '), compilerName);
    const message = same(result, text)
      ? say('UpToDate', name, checked)
      : say('Regenerated', name, checked, settled.template.length, settled.offset, result.length);
    return { ok: true, text: result, message, module: firstCheck.module };
  }

  // Which -std values the compiler takes, each standard by the first of its
  // names it takes: the tool's probe, an empty file built with each, every
  // standard at once.
  #probe(limits) {
    if (this.known) return Promise.resolve(this.known);
    this.probing ??= (async () => {
      const { standards, bootstrap } = this.splice.rules();
      const key = probeKey(this.compiler.version);
      try {
        const kept = JSON.parse(localStorage.getItem(key));
        if (Array.isArray(kept) && kept.includes(bootstrap)) return (this.known = kept);
      } catch {
        // Nothing kept, or no storage: probed again.
      }
      const found = await Promise.all(standards.map(async (names) => {
        for (const name of names) {
          const probed = await this.pool.run([compilerName, ...flags, `-std=${name}`, '-fsyntax-only', 'empty.cpp'],
            { 'empty.cpp': '' }, limits.build);
          if (probed?.ok) return name;
        }
        return null;
      }));
      const known = found.filter((name) => name !== null);
      if (!known.includes(bootstrap)) throw new Refusal(this.splice.text('NoCxx11', compilerName, flags.join(' ')));
      this.known = known;
      try {
        localStorage.setItem(key, JSON.stringify(known));
      } catch {
        // Not kept: probed again next time.
      }
      return known;
    })().finally(() => {
      this.probing = null;
    });
    return this.probing;
  }
}
