// node wasi-run.mjs MODULE [ARG...]
//
// Runs a WASI (preview 1) command module as a console program: standard
// input, output and error are this process's own, the arguments are MODULE
// and ARG..., the environment is this process's, and the module's exit
// status is this process's. The runner itself writes nothing unless it
// cannot run the module (no such file, not WebAssembly, an import WASI
// does not have, no _start or memory exported): then it says why in one
// line on standard error and ends with status 127. A module that traps
// (wasi-libc's abort() is a trap) is said in one line and ends with 134,
// as abort() ends a native program.
//
// Imported, it runs nothing by itself: run(FILE, ARGS, wrap) is that same
// run, with the module's WASI functions first given to wrap(calls,
// memory), which returns the functions the module gets (memory() is the
// module's memory, once it has one); it resolves to the exit status.
// tests/lib/wasi-trace.mjs wraps it so.
//
// Node says that WASI is experimental on standard error the first time it
// is loaded; that one warning is dropped, any other is shown as Node
// would show it.
const shown = process.listeners('warning');
process.removeAllListeners('warning');
process.on('warning', (warning) => {
  if (warning.name === 'ExperimentalWarning' && /WASI/.test(warning.message)) return;
  for (const listener of shown) listener(warning);
});

const { readFile } = await import('node:fs/promises');
const { realpathSync } = await import('node:fs');
const { pathToFileURL } = await import('node:url');
const { WASI } = await import('node:wasi');

export async function run(file, args, wrap = (calls) => calls) {
  let module;
  try {
    module = await WebAssembly.compile(await readFile(file));
  } catch (error) {
    process.stderr.write(`wasi-run: cannot load ${file}: ${error.message}\n`);
    process.exit(127);
  }

  const wasi = new WASI({
    version: 'preview1',
    args: [file, ...args],
    env: process.env,
    stdin: 0,
    stdout: 1,
    stderr: 2,
    // The module's exit status comes back from start() instead of ending
    // Node at once, so that it is the runner's own.
    returnOnExit: true,
  });
  function cannotRun(why) {
    process.stderr.write(`wasi-run: cannot run ${file}: ${why}\n`);
    process.exit(127);
  }

  const exported = Object.fromEntries(WebAssembly.Module.exports(module).map(({ name, kind }) => [name, kind]));
  if (exported._start !== 'function') cannotRun('it exports no _start function: not a WASI command');
  if (exported.memory !== 'memory') cannotRun('it exports no memory');

  // getImportObject() is Node 20's; Node 18 has the imports alone.
  const imports = wasi.getImportObject ? wasi.getImportObject() : { wasi_snapshot_preview1: wasi.wasiImport };
  const missing = WebAssembly.Module.imports(module)
    .filter(({ module: from, name }) => !(from in imports && name in imports[from]))
    .map(({ module: from, name }) => `${from}.${name}`);
  if (missing.length > 0) cannotRun(`it imports what WASI preview 1 does not have: ${missing.join(', ')}`);
  let instance;
  const calls = wrap(imports.wasi_snapshot_preview1, () => instance.exports.memory);
  try {
    instance = await WebAssembly.instantiate(module, { ...imports, wasi_snapshot_preview1: calls });
  } catch (error) {
    cannotRun(error.message);
  }
  try {
    return wasi.start(instance);
  } catch (error) {
    if (!(error instanceof WebAssembly.RuntimeError)) throw error;
    process.stderr.write(`wasi-run: ${file} trapped: ${error.message}\n`);
    return 134;
  }
}

// Run as a program, not imported.
if (process.argv[1] && import.meta.url === pathToFileURL(realpathSync(process.argv[1])).href) {
  const [file, ...args] = process.argv.slice(2);
  if (!file) {
    process.stderr.write('usage: node wasi-run.mjs MODULE [ARG...]\n');
    process.exit(2);
  }
  process.exitCode = await run(file, args);
}
