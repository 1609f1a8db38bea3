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
//   NUL: 400. Nothing ends the server but a signal, SIGINT or SIGTERM,
//   which end it with status 0 at once, downloads in flight cut short.
// - The answers that Node's parser would give by itself (a request it
//   cannot parse, headers too large, no Host, an Expect it does not know,
//   CONNECT) come with the same headers as every other answer.
// - Only regular files whose real path (symbolic links resolved) is inside
//   FOLDER's real path: a link that leads out is 403, anything else 404.
// - Files are streamed from disk with their Content-Length; a client that
//   goes away mid-file frees what its download held. A file shortened
//   while it is sent ends the connection, so that the client sees the
//   body cut short rather than waiting for it or reading the next answer
//   as part of it.
// - With no file descriptor left, 503 with Retry-After: never a 404 for a
//   file that is there.
// - Cache-Control: no-store, except under /immutable/, whose files are
//   cached for a year: put there only files whose path changes whenever
//   their bytes do (a version or a hash in a folder's name).
import { STATUS_CODES, createServer } from 'node:http';
import { constants } from 'node:fs';
import { open, readlink, realpath, stat } from 'node:fs/promises';
import { extname, join, sep } from 'node:path';
import { Transform, pipeline } from 'node:stream';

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
  '.md': 'text/markdown; charset=utf-8',
  '.copyright': 'text/plain; charset=utf-8',
  '.tar': 'application/x-tar',
  '.map': 'application/json',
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

// The headers of every answer, whatever it is.
function commonHeaders(isolated) {
  const headers = { 'Cache-Control': 'no-store', 'X-Content-Type-Options': 'nosniff' };
  if (isolated) {
    headers['Cross-Origin-Opener-Policy'] = 'same-origin';
    headers['Cross-Origin-Embedder-Policy'] = 'require-corp';
    headers['Cross-Origin-Resource-Policy'] = 'same-origin';
  }
  return headers;
}

// The codes of a failed realpath or open that mean there is no such file
// to serve; out of descriptors (EMFILE, ENFILE) is not one of them.
const missing = new Set(['ENOENT', 'ENOTDIR', 'ELOOP', 'ENAMETOOLONG', 'EACCES', 'EPERM', 'ENXIO', 'ENODEV']);
const exhausted = new Set(['EMFILE', 'ENFILE']);

// Each connection's responses under way, and the answer to an error of
// its parser that waits for them: it is written after them, in order,
// never inside one.
const connections = new WeakMap();

function connection(socket) {
  let state = connections.get(socket);
  if (!state) {
    state = { busy: 0, after: null };
    connections.set(socket, state);
  }
  return state;
}

// answerOn(SOCKET, HEADERS, STATUS, TEXT, EXTRA): a whole answer written on
// the connection itself, for what Node hands over before any response
// exists; the connection is closed after it.
function answerOn(socket, headers, status, text, extra = {}) {
  const state = connection(socket);
  if (!socket.writable) {
    socket.destroy();
    return;
  }
  if (state.busy > 0) {
    state.after = () => answerOn(socket, headers, status, text, extra);
    return;
  }
  const body = `${text}\n`;
  const lines = [`HTTP/1.1 ${status} ${STATUS_CODES[status]}`];
  const all = { ...headers, ...extra, 'Content-Type': 'text/plain; charset=utf-8',
    'Content-Length': Buffer.byteLength(body), Connection: 'close' };
  for (const [name, value] of Object.entries(all)) lines.push(`${name}: ${value}`);
  socket.end(`${lines.join('\r\n')}\r\n\r\n${body}`);
  // A client that never closes its side is not waited for.
  setTimeout(() => socket.destroy(), 10000).unref();
}

function makeHandler(root, isolated) {
  return async (request, response) => {
    const state = connection(request.socket);
    state.busy += 1;
    response.once('close', () => {
      state.busy -= 1;
      if (state.busy === 0 && state.after) state.after();
    });
    const headers = commonHeaders(isolated);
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
    // What a failed realpath or open means: a missing file, or a server
    // out of descriptors for now.
    const failed = (error) => {
      if (exhausted.has(error.code)) answer(503, 'out of file descriptors: try again', { 'Retry-After': '1' });
      else if (missing.has(error.code)) answer(404, 'not found');
      else answer(500, 'internal error');
    };
    // HTTP/1.1 requires a Host; Node's own check would answer without
    // the headers above.
    if (request.httpVersion === '1.1' && request.headers.host === undefined) {
      answer(400, 'bad request: no Host header');
      return;
    }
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
      } catch (error) {
        failed(error);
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
      } catch (error) {
        failed(error);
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
      // its descriptor are closed then, nothing else to do. A file cut
      // short meanwhile (a rebuild, a cp over it) fails the pipeline too,
      // before the answer is ended: the connection is destroyed, and the
      // client sees fewer bytes than the length, never a next answer
      // where the rest of the body should be.
      const stream = handle.createReadStream({ start: 0, end: info.size - 1, autoClose: true });
      handle = undefined;
      let sent = 0;
      const whole = new Transform({
        transform(chunk, encoding, done) {
          sent += chunk.length;
          done(null, chunk);
        },
        flush(done) {
          done(sent < info.size ? new Error(`shortened while served: ${sent} of ${info.size} bytes`) : null);
        },
      });
      pipeline(stream, whole, response, (error) => {
        if (error) response.destroy();
      });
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
  // The Host check is the handler's, so that its 400 has the headers.
  const server = createServer({ requireHostHeader: false }, makeHandler(root, options.isolated));
  const headers = commonHeaders(options.isolated);
  // What Node would answer by itself, bare: a request it cannot parse
  // (400), headers past its limit (431), a request too slow (408).
  server.on('clientError', (error, socket) => {
    const status = { HPE_HEADER_OVERFLOW: 431, HPE_CHUNK_EXTENSIONS_OVERFLOW: 413, ERR_HTTP_REQUEST_TIMEOUT: 408 }[error.code] ?? 400;
    if (error.code === 'ECONNRESET') socket.destroy();
    else answerOn(socket, headers, status, STATUS_CODES[status].toLowerCase());
  });
  server.on('checkExpectation', (request, response) => {
    response.writeHead(417, { ...headers, 'Content-Type': 'text/plain; charset=utf-8', 'Content-Length': 19 });
    response.end(request.method === 'HEAD' ? undefined : 'expectation failed\n');
  });
  server.on('connect', (request, socket) => {
    answerOn(socket, headers, 405, 'method not allowed', { Allow: 'GET, HEAD' });
  });
  server.on('error', (error) => {
    const why = { EADDRINUSE: 'the port is in use', EACCES: 'not allowed to use that port' }[error.code] ?? error.message;
    fail(`cannot listen on 127.0.0.1:${options.port}: ${why}`, 1);
  });
  server.listen(options.port, '127.0.0.1', () => {
    process.stdout.write(`http://127.0.0.1:${server.address().port}/\n`);
  });
  // Either signal ends the server at once, with status 0: downloads in
  // flight are cut short, their clients see the connection close.
  for (const signal of ['SIGTERM', 'SIGINT']) process.on(signal, () => process.exit(0));
}

await main();
