// node http-raw.mjs MODE PORT ...: what tests/bin/http-request.mjs cannot
// do, for the server's cases, on 127.0.0.1:PORT:
//
//   send PORT REQUEST-FILE OUT-FILE
//       sends REQUEST-FILE's bytes as they are (however malformed), and,
//       its own side left open as a browser leaves it, reads until the
//       server closes the connection; writes all it got to
//       OUT-FILE; prints the first answer's status line and headers, one
//       a line, names in lower case. A reset after the answer came counts
//       as the close. Status 1 when no answer came.
//   shortened PORT TARGET FILE SIZE OUT-FILE
//       asks for TARGET and, pipelined behind it, for /; once the first
//       answer's headers and some of its body have come, stops reading,
//       cuts FILE (the file TARGET names) down to SIZE bytes, reads on
//       until the server closes, and writes all it got to OUT-FILE.
//   crowd PORT TARGET COUNT
//       COUNT connections at once, each asking for TARGET and holding on
//       once its headers have come; when every one has its answer or has
//       been closed, prints "STATUS N" for each status ("STATUS
//       retry-after:VALUE N" for those with a Retry-After) and "none N"
//       for those closed without an answer, sorted, and lets them go.
//   held PORT TARGET PID
//       asks for TARGET, prints "started" once its headers have come and
//       stops reading until process PID (the server) has gone; then reads
//       until the connection ends, and prints "ended after N of LENGTH
//       bytes" of the body.
import { connect } from 'node:net';
import { readFileSync, truncateSync, writeFileSync } from 'node:fs';

const [mode, port, ...rest] = process.argv.slice(2);

function get(target) {
  return `GET ${target} HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n\r\n`;
}

// The status line and the headers of the answer that starts BYTES, or
// null while they have not all come.
function head(bytes) {
  const end = bytes.indexOf('\r\n\r\n');
  if (end < 0) return null;
  const [status, ...lines] = bytes.subarray(0, end).toString('latin1').split('\r\n');
  const headers = {};
  for (const line of lines) {
    const colon = line.indexOf(':');
    headers[line.slice(0, colon).toLowerCase()] = line.slice(colon + 1).trim();
  }
  return { status, headers, lines, bodyAt: end + 4 };
}

function usage() {
  process.stderr.write('usage: node http-raw.mjs send|shortened|crowd|held PORT ...\n');
  process.exit(2);
}

if (mode === 'send') {
  const [requestFile, outFile] = rest;
  if (!outFile) usage();
  const chunks = [];
  const socket = connect(Number(port), '127.0.0.1', () => socket.write(readFileSync(requestFile)));
  socket.on('data', (chunk) => chunks.push(chunk));
  const done = (why) => {
    const all = Buffer.concat(chunks);
    writeFileSync(outFile, all);
    const answer = head(all);
    if (!answer) {
      process.stderr.write(`http-raw: no answer (${all.length} bytes; ${why})\n`);
      process.exit(1);
    }
    process.stdout.write(`${answer.status}\n`);
    for (const line of answer.lines) {
      const colon = line.indexOf(':');
      process.stdout.write(`${line.slice(0, colon).toLowerCase()}: ${line.slice(colon + 1).trim()}\n`);
    }
    process.exit(0);
  };
  socket.on('error', (error) => done(error.code));
  socket.on('close', () => done('closed'));
} else if (mode === 'shortened') {
  const [target, file, size, outFile] = rest;
  if (!outFile) usage();
  const chunks = [];
  let cut = false;
  const socket = connect(Number(port), '127.0.0.1', () => socket.write(get(target) + get('/')));
  socket.on('data', (chunk) => {
    chunks.push(chunk);
    if (cut) return;
    const answer = head(Buffer.concat(chunks));
    if (!answer || Buffer.concat(chunks).length <= answer.bodyAt) return;
    // The server is in the middle of the body, held up by this client.
    cut = true;
    socket.pause();
    truncateSync(file, Number(size));
    socket.resume();
  });
  const done = () => {
    writeFileSync(outFile, Buffer.concat(chunks));
    process.exit(0);
  };
  socket.on('error', done);
  socket.on('close', done);
} else if (mode === 'crowd') {
  const [target, count] = rest;
  if (!count) usage();
  const tally = {};
  const sockets = [];
  let settled = 0;
  const settle = (what) => {
    tally[what] = (tally[what] ?? 0) + 1;
    if (++settled < Number(count)) return;
    for (const [what, n] of Object.entries(tally).sort()) process.stdout.write(`${what} ${n}\n`);
    for (const socket of sockets) socket.destroy();
    process.exit(0);
  };
  for (let i = 0; i < Number(count); i += 1) {
    const chunks = [];
    let answered = false;
    const socket = connect(Number(port), '127.0.0.1', () => socket.write(get(target)));
    sockets.push(socket);
    socket.on('data', (chunk) => {
      if (answered) return;
      chunks.push(chunk);
      const answer = head(Buffer.concat(chunks));
      if (!answer) return;
      answered = true;
      socket.pause();
      const retry = answer.headers['retry-after'];
      settle(answer.status.split(' ')[1] + (retry === undefined ? '' : ` retry-after:${retry}`));
    });
    const closed = () => {
      if (answered) return;
      answered = true;
      settle('none');
    };
    socket.on('error', closed);
    socket.on('close', closed);
  }
} else if (mode === 'held') {
  const [target, pid] = rest;
  if (!pid) usage();
  const gone = () => {
    try {
      process.kill(Number(pid), 0);
      return false;
    } catch {
      return true;
    }
  };
  const chunks = [];
  let answer = null;
  let body = 0;
  const socket = connect(Number(port), '127.0.0.1', () => socket.write(get(target)));
  socket.on('data', (chunk) => {
    if (answer) {
      body += chunk.length;
      return;
    }
    chunks.push(chunk);
    const all = Buffer.concat(chunks);
    answer = head(all);
    if (!answer) return;
    body = all.length - answer.bodyAt;
    process.stdout.write('started\n');
    socket.pause();
    const poll = setInterval(() => {
      if (!gone()) return;
      clearInterval(poll);
      socket.resume();
    }, 50);
  });
  const done = () => {
    process.stdout.write(`ended after ${body} of ${answer?.headers['content-length'] ?? '?'} bytes\n`);
    process.exit(0);
  };
  socket.on('error', done);
  socket.on('close', done);
} else {
  usage();
}
