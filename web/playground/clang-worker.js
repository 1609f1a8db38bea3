// Clang in a worker of its own: @yowasp/clang (LLVM's Clang and LLD built
// for WebAssembly), whose files are served beside the page, in a folder
// named by its version (compiler.js). A compile blocks this worker, never
// the page, and a compile past its limit ends with the worker (the page
// terminates it).
//
// The compiler's files (about 100 MB) are fetched once and kept in the
// Cache API under that folder's name, whatever the server's Cache-Control
// says: a second regenerate uses the compiler already loaded here, a
// reload the cached bytes. (The fetch itself bypasses the HTTP cache, so
// that the bytes are not kept twice.)
import { compilerFolder } from './compiler.js';
import { concat } from '../bytes.js';

const base = new URL(`../${compilerFolder}`, import.meta.url);
const cachePrefix = 'quine-compiler-';

let loading = null; // the package, once imported
let progress = () => {};

// The cached response for INPUT, else the network's, kept in CACHE as it
// arrives (while the package reads it too).
// The cache's puts under way: the load ends once they have, so that the
// page's other compilers find the files kept and fetch none again.
const keeping = [];

async function cachedFetch(cache, plain, input, init) {
  const url = new URL(input, base).href;
  const hit = await cache.match(url);
  if (hit) return hit;
  const response = await plain(url, { ...init, cache: 'no-store' });
  if (!response.ok) throw new Error(`${url}: ${response.status} ${response.statusText}`);
  keeping.push(cache.put(url, response.clone()).catch(() => {})); // not kept: fetched again next time
  return response;
}

async function load() {
  const version = compilerFolder.replace(/^.*yowasp-clang-|\/$/g, '');
  // The package reads fetch when it is imported: the cached one is in
  // place before. Without the Cache API (a page that is not a secure
  // context), the plain fetch.
  if (self.caches) {
    const name = cachePrefix + version;
    for (const old of await caches.keys()) if (old.startsWith(cachePrefix) && old !== name) await caches.delete(old);
    const cache = await caches.open(name);
    const plain = self.fetch.bind(self);
    self.fetch = (input, init) => cachedFetch(cache, plain, input, init);
  }
  const clang = await import(new URL('bundle.js', base).href);
  // Nothing compiled yet: this fetches and compiles the compiler's files.
  await clang.runClang(null, {}, { fetchProgress: (event) => progress(event) });
  await Promise.all(keeping);
  return { clang, version };
}

// A fixed piece of work, without the compiler: the page times it in
// several workers at once, to learn how many the engine runs side by side.
function spin(rounds) {
  const started = performance.now();
  let x = 1;
  for (let i = 0; i < rounds; i++) x = (Math.imul(x, 48271) + i) | 0;
  return { ms: performance.now() - started, x };
}

onmessage = async ({ data: { id, args, files, spin: rounds } }) => {
  if (rounds !== undefined) {
    postMessage({ id, type: 'done', ...spin(rounds) });
    return;
  }
  let lastPosted = -Infinity;
  progress = ({ totalLength, doneLength }) => {
    const now = performance.now();
    if (now - lastPosted < 100 && doneLength < totalLength) return;
    lastPosted = now;
    postMessage({ id, type: 'progress', total: totalLength, done: doneLength });
  };
  try {
    loading ??= load();
    const { clang, version } = await loading;
    if (!args) {
      postMessage({ id, type: 'done', ok: true, version, files: {}, diagnostics: '' });
      return;
    }
    const chunks = [];
    const collect = (bytes) => { if (bytes) chunks.push(bytes.slice()); };
    let ok = true;
    let tree = {};
    try {
      tree = await clang.runClang(args, files, { stdout: collect, stderr: collect });
    } catch (error) {
      if (typeof error?.code !== 'number') throw error;
      ok = false;
      tree = error.files ?? {};
    }
    const diagnostics = new TextDecoder().decode(concat(chunks));
    const out = {};
    for (const [name, value] of Object.entries(tree)) if (!(name in files) && value instanceof Uint8Array) out[name] = value;
    postMessage({ id, type: 'done', ok, version, files: out, diagnostics },
      Object.values(out).map((bytes) => bytes.buffer));
  } catch (error) {
    loading = null;
    postMessage({ id, type: 'failed', message: String(error?.message ?? error) });
  }
};
