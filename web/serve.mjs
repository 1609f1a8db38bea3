// node serve.mjs [--port N] [--no-isolation] FOLDER
//
// Serves FOLDER's files on 127.0.0.1 with the headers that make the page
// cross-origin isolated, which its SharedArrayBuffer needs; --no-isolation
// leaves them out, as a host that does not send them. Prints the address
// it listens on as its first line (with --port 0, the default, a free
// port) and serves until it is ended.
//
// What it answers (docs/web.md):
// - GET and HEAD only; any other method 405, with Allow: GET, HEAD.
// - A path it cannot decode, or with a . or .. segment, an encoded / or a
//   NUL: 400. Nothing ends the server but a signal.
// - Only regular files whose real path (symbolic links resolved) is inside
//   FOLDER's real path: a link that leads out is 403, anything else 404.
// - Files are streamed from disk with their Content-Length; a client that
//   goes away mid-file frees what its download held.
// - Cache-Control: no-store, except under /immutable/, whose files are
//   cached for a year: put there only files whose path changes whenever
//   their bytes do (a version or a hash in a folder's name).
import { createServer } from 'node:http';
import { constants } from 'node:fs';
import { open, readlink, realpath, stat } from 'node:fs/promises';
import { extname, join, sep } from 'node:path';
import { pipeline } from 'node:stream';

const usage = 'usage: node serve.mjs [--port N] [--no-isolation] FOLDER';

function fail(message, status = 2) {
  process.stderr.write(`serve.mjs: ${message}\n`);
  process.exit(status);
}

// parseArguments(ARGS): { folder, port, isolated }, or a refusal in one
// line. Options may come before or after the folder.
function parseArguments(args) {
  const options = { folder: undefined, port: 0, isolated: true };
  for (let i = 0; i < args.length; i += 1) {
    const arg = args[i];
    if (arg === '--port') {
      const value = args[i + 1];
      i += 1;
      if (value === undefined) return { error: '--port needs a port number' };
      if (!/^[0-9]{1,5}$/.test(value) || Number(value) > 65535) {
        return { error: `--port takes a decimal port number from 0 to 65535, not ${JSON.stringify(value)}` };
      }
      options.port = Number(value);
    } else if (arg === '--no-isolation') {
      options.isolated = false;
    } else if (arg === '--help' || arg === '-h') {
      return { help: true };
    } else if (arg.startsWith('-')) {
      return { error: `unknown option ${JSON.stringify(arg)}` };
    } else if (options.folder !== undefined) {
      return { error: `one folder only, not ${JSON.stringify(options.folder)} and ${JSON.stringify(arg)}` };
    } else {
      options.folder = arg;
    }
  }
  if (options.folder === undefined) return { error: 'which folder? name it' };
  return options;
}

// requestPath(TARGET): the path segments of a request's target, decoded,
// or null where the target is no path of a file: undecodable, a . or ..
// segment, an encoded / or a NUL. Takes the origin form (/a/b?q) and the
// absolute form (http://host/a/b).
function requestPath(target) {
  let path;
  if (target.startsWith('/')) {
    path = target.replace(/[?#].*$/s, '');
  } else if (/^https?:\/\//i.test(target)) {
    try {
      path = new URL(target).pathname;
    } catch {
      return null;
    }
  } else {
    return null;
  }
  const segments = [];
  for (const raw of path.split('/')) {
    let segment;
    try {
      segment = decodeURIComponent(raw);
    } catch {
      return null;
    }
    if (segment === '.' || segment === '..' || /[/\0]/.test(segment)) return null;
    if (segment !== '') segments.push(segment);
  }
  if (path.endsWith('/')) segments.push('index.html');
  return segments;
}

const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.wasm': 'application/wasm',
  '.cpp': 'text/plain; charset=utf-8',
  '.txt': 'text/plain; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
};

function inside(root, path) {
  return path === root || path.startsWith(root.endsWith(sep) ? root : root + sep);
}

// The real path of what an open descriptor names, where /proc tells it:
// a link swapped in between the check and the open is caught here.
async function openedPath(handle) {
  try {
    return await readlink(`/proc/self/fd/${handle.fd}`);
  } catch {
    return null;
  }
}

function makeHandler(root, isolated) {
  return async (request, response) => {
    const headers = { 'Cache-Control': 'no-store', 'X-Content-Type-Options': 'nosniff' };
    if (isolated) {
      headers['Cross-Origin-Opener-Policy'] = 'same-origin';
      headers['Cross-Origin-Embedder-Policy'] = 'require-corp';
      headers['Cross-Origin-Resource-Policy'] = 'same-origin';
    }
    const answer = (status, text, extra = {}) => {
      const body = `${text}\n`;
      response.writeHead(status, {
        ...headers,
        ...extra,
        'Content-Type': 'text/plain; charset=utf-8',
        'Content-Length': Buffer.byteLength(body),
      });
      response.end(request.method === 'HEAD' ? undefined : body);
    };
    if (request.method !== 'GET' && request.method !== 'HEAD') {
      answer(405, 'method not allowed', { Allow: 'GET, HEAD' });
      return;
    }
    const segments = requestPath(request.url);
    if (segments === null) {
      answer(400, 'bad request');
      return;
    }
    let handle;
    try {
      let real;
      try {
        real = await realpath(join(root, ...segments));
      } catch {
        answer(404, 'not found');
        return;
      }
      if (!inside(root, real)) {
        answer(403, 'forbidden');
        return;
      }
      // O_NONBLOCK: opening a FIFO would wait for a writer, holding one of
      // the few threads that every file operation shares; on a regular
      // file it changes nothing.
      try {
        handle = await open(real, constants.O_RDONLY | constants.O_NONBLOCK);
      } catch {
        answer(404, 'not found');
        return;
      }
      const refuse = async (status, text) => {
        await handle.close();
        handle = undefined;
        answer(status, text);
      };
      const opened = await openedPath(handle);
      if (opened !== null && !inside(root, opened)) {
        await refuse(403, 'forbidden');
        return;
      }
      const info = await handle.stat();
      if (!info.isFile()) {
        await refuse(404, 'not found');
        return;
      }
      if (segments[0] === 'immutable' && segments.length > 1) {
        headers['Cache-Control'] = 'public, max-age=31536000, immutable';
      }
      // The type is the name's that was asked for, as a static host gives it.
      response.writeHead(200, {
        ...headers,
        'Content-Type': types[extname(segments.at(-1))] ?? 'application/octet-stream',
        'Content-Length': info.size,
      });
      if (request.method === 'HEAD' || info.size === 0) {
        await handle.close();
        handle = undefined;
        response.end();
        return;
      }
      // Exactly the bytes the length promised, even if the file grows. An
      // aborted download ends the pipeline with an error: the stream and
      // its descriptor are closed then, nothing else to do.
      const stream = handle.createReadStream({ start: 0, end: info.size - 1, autoClose: true });
      handle = undefined;
      pipeline(stream, response, () => {});
    } catch (error) {
      if (handle) await handle.close().catch(() => {});
      if (!response.headersSent) answer(500, 'internal error');
      else response.destroy(error);
    }
  };
}

async function main() {
  const options = parseArguments(process.argv.slice(2));
  if (options.help) {
    process.stdout.write(`${usage}\n`);
    return;
  }
  if (options.error) fail(`${options.error} (${usage})`);
  let root;
  try {
    root = await realpath(options.folder);
    if (!(await stat(root)).isDirectory()) fail(`not a folder: ${options.folder}`);
  } catch (error) {
    fail(`no such folder: ${options.folder} (${error.code ?? error.message})`);
  }
  const server = createServer(makeHandler(root, options.isolated));
  server.on('error', (error) => {
    const why = { EADDRINUSE: 'the port is in use', EACCES: 'not allowed to use that port' }[error.code] ?? error.message;
    fail(`cannot listen on 127.0.0.1:${options.port}: ${why}`, 1);
  });
  server.listen(options.port, '127.0.0.1', () => {
    process.stdout.write(`http://127.0.0.1:${server.address().port}/\n`);
  });
  for (const signal of ['SIGTERM', 'SIGINT']) process.on(signal, () => process.exit(0));
}

await main();
