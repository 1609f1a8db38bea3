// Runs one program the page built, as the regenerate tool runs it: input
// at its end, what it writes to standard output kept (up to a limit, past
// which it is stopped), its standard error kept for a refusal. The page
// ends the worker when the program runs past its time.
import { WASI, File, OpenFile, ConsoleStdout } from '@bjorn3/browser_wasi_shim';
import { concat } from '../bytes.js';

class TooMuch extends Error {}

onmessage = ({ data: { module, limit } }) => {
  const output = [];
  const errors = [];
  let written = 0;
  const keep = (into) => (bytes) => {
    written += bytes.length;
    if (written > limit) throw new TooMuch();
    into.push(bytes.slice());
  };
  try {
    const shim = new WASI(['program'], [], [
      new OpenFile(new File(new Uint8Array(0))), // input at its end
      new ConsoleStdout(keep(output)),
      new ConsoleStdout(keep(errors)),
    ]);
    const instance = new WebAssembly.Instance(module, { wasi_snapshot_preview1: shim.wasiImport });
    const status = shim.start(instance);
    postMessage({ type: 'exit', status, output: concat(output), errors: concat(errors) });
  } catch (error) {
    if (error instanceof TooMuch) postMessage({ type: 'too-much' });
    else postMessage({ type: 'trap', message: String(error?.message ?? error), output: concat(output), errors: concat(errors) });
  }
};
