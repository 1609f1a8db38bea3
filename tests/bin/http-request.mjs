// node http-request.mjs PORT METHOD TARGET [BODY-FILE]
//
// Sends one HTTP/1.1 request to 127.0.0.1:PORT exactly as given, the
// target's bytes untouched (no client library would send /%zz or http://[
// as they are), with Connection: close, and reads the answer to its end.
// Prints the status line and the headers, one a line, names in lower case;
// writes the body, byte for byte, to BODY-FILE (or drops it). Status 0 once
// an answer came, 1 when none did.
import { connect } from 'node:net';
import { writeFileSync } from 'node:fs';

const [port, method, target, bodyFile] = process.argv.slice(2);
if (!target) {
  process.stderr.write('usage: node http-request.mjs PORT METHOD TARGET [BODY-FILE]\n');
  process.exit(2);
}

const chunks = [];
const socket = connect(Number(port), '127.0.0.1', () => {
  socket.write(`${method} ${target} HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nConnection: close\r\n\r\n`, 'latin1');
});
socket.on('data', (chunk) => chunks.push(chunk));
socket.on('error', (error) => {
  process.stderr.write(`http-request: ${error.message}\n`);
  process.exit(1);
});
socket.on('end', () => {
  const answer = Buffer.concat(chunks);
  const end = answer.indexOf('\r\n\r\n');
  if (end < 0) {
    process.stderr.write(`http-request: no answer (${answer.length} bytes)\n`);
    process.exit(1);
  }
  const [status, ...headers] = answer.subarray(0, end).toString('latin1').split('\r\n');
  process.stdout.write(`${status}\n`);
  let chunked = false;
  for (const header of headers) {
    const colon = header.indexOf(':');
    const name = header.slice(0, colon).toLowerCase();
    const value = header.slice(colon + 1).trim();
    if (name === 'transfer-encoding' && value.toLowerCase() === 'chunked') chunked = true;
    process.stdout.write(`${name}: ${value}\n`);
  }
  const body = answer.subarray(end + 4);
  if (bodyFile) writeFileSync(bodyFile, chunked ? unchunk(body) : body);
});

// The body of a chunked answer, its chunks joined.
function unchunk(body) {
  const parts = [];
  let at = 0;
  for (;;) {
    const line = body.indexOf('\r\n', at);
    if (line < 0) throw new Error('a chunk without its size line');
    const size = parseInt(body.subarray(at, line).toString('latin1'), 16);
    if (!(size > 0)) return Buffer.concat(parts);
    parts.push(body.subarray(line + 2, line + 2 + size));
    at = line + 2 + size + 2;
  }
}
