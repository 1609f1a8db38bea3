// node wasi-trace.mjs TRACE MODULE [ARG...]
//
// Runs a WASI (preview 1) command module with cmake/wasi-run.mjs, its
// standard streams, arguments and environment this process's own, and
// writes each WASI call the module makes to the file TRACE, one a line, as
// strace writes a system call:
//
//   fd_write(1, ...) = 0 wrote 1128
//   path_open(3, ...) = 0
//
// the function's name, its first argument where it is a descriptor, and
// its WASI result (0 for success), then for fd_write and fd_read the bytes
// they moved. The module's exit status is this process's, as the runner
// gives it.
const { open } = await import('node:fs/promises');
const { run } = await import(new URL('../../cmake/wasi-run.mjs', import.meta.url));

const [traceFile, file, ...args] = process.argv.slice(2);
if (!traceFile || !file) {
  process.stderr.write('usage: node wasi-trace.mjs TRACE MODULE [ARG...]\n');
  process.exit(2);
}

const trace = await open(traceFile, 'w');
const lines = [];

// Each call, written down as it returns.
function traced(calls, memory) {
  // The bytes an fd_write or fd_read moved: the count it stored at its
  // fourth argument.
  const moved = (pointer) => new DataView(memory().buffer).getUint32(pointer, true);
  const wrapped = {};
  for (const [name, call] of Object.entries(calls)) {
    wrapped[name] = (...callArgs) => {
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
  return wrapped;
}

try {
  process.exitCode = await run(file, args, traced);
} finally {
  await trace.writeFile(lines.map((line) => `${line}\n`).join(''));
  await trace.close();
}
