// node wasi-trace.mjs TRACE MODULE [ARG...]
//
// Runs a WASI (preview 1) command module as cmake/wasi-run.mjs does, its
// standard streams, arguments and environment this process's own, and
// writes each WASI call the module makes to the file TRACE, one a line, as
// strace writes a system call:
//
//   fd_write(1, ...) = 0 wrote 1128
//   path_open(3, ...) = 0
//
// the function's name, its first argument where it is a descriptor, and
// its WASI result (0 for success), then for fd_write and fd_read the bytes
// they moved. The module's exit status is this process's.
const shown = process.listeners('warning');
process.removeAllListeners('warning');
process.on('warning', (warning) => {
  if (warning.name === 'ExperimentalWarning' && /WASI/.test(warning.message)) return;
  for (const listener of shown) listener(warning);
});

const { readFile, open } = await import('node:fs/promises');
const { WASI } = await import('node:wasi');

const [traceFile, file, ...args] = process.argv.slice(2);
if (!traceFile || !file) {
  process.stderr.write('usage: node wasi-trace.mjs TRACE MODULE [ARG...]\n');
  process.exit(2);
}

const trace = await open(traceFile, 'w');
const lines = [];
const module = await WebAssembly.compile(await readFile(file));
const wasi = new WASI({
  version: 'preview1',
  args: [file, ...args],
  env: process.env,
  stdin: 0,
  stdout: 1,
  stderr: 2,
  returnOnExit: true,
});
const imports = wasi.getImportObject ? wasi.getImportObject() : { wasi_snapshot_preview1: wasi.wasiImport };
const own = imports.wasi_snapshot_preview1;
let memory;

// The bytes an fd_write or fd_read moved: the count it stored at its
// fourth argument.
const moved = (pointer) => new DataView(memory.buffer).getUint32(pointer, true);

const traced = {};
for (const [name, call] of Object.entries(own)) {
  traced[name] = (...callArgs) => {
    // Before the call: proc_exit does not return.
    if (name === 'proc_exit') {
      lines.push(`proc_exit(${callArgs[0]})`);
      return call(...callArgs);
    }
    const result = call(...callArgs);
    const first = name.startsWith('fd_') || name.startsWith('path_') ? `${callArgs[0]}, ...` : '...';
    let line = `${name}(${first}) = ${result}`;
    if ((name === 'fd_write' || name === 'fd_read') && result === 0) {
      line += ` ${name === 'fd_write' ? 'wrote' : 'read'} ${moved(callArgs[3])}`;
    }
    lines.push(line);
    return result;
  };
}
const instance = await WebAssembly.instantiate(module, { wasi_snapshot_preview1: traced });
memory = instance.exports.memory;
let status;
try {
  status = wasi.start(instance);
} finally {
  await trace.writeFile(lines.map((line) => `${line}\n`).join(''));
  await trace.close();
}
process.exitCode = status;
