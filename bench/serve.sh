#!/usr/bin/env bash
# The page's server under downloads that are given up: how much memory
# web/serve.mjs holds while 70 clients each start a 100 MB file, read its
# first 64 KiB and wait, and what it still holds once they have all gone.
# A server that reads each file whole into memory holds some 70 x 100 MB;
# one that streams holds about its buffers. Prints the figures; needs Node.
#
#   bench/serve.sh [SERVER.mjs [CLIENTS]]     (default: web/serve.mjs, 70)
set -euo pipefail
usage() {
	echo "usage: bench/serve.sh [SERVER.mjs [CLIENTS]]"
	echo "Prints the memory that SERVER.mjs (web/serve.mjs) holds while CLIENTS (70) downloads are given up."
}
# shellcheck source=bench/lib/args.bash
source "$(dirname "${BASH_SOURCE[0]}")/lib/args.bash"
bench_arguments 2 "$@"
bench_positive CLIENTS "${2-1}"

cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD
server_script=${1:-$root/web/serve.mjs}
out=$root/build/bench/serve
command -v node >/dev/null || { echo "serve.sh: needs node" >&2; exit 1; }
[[ -f $server_script ]] || { echo "serve.sh: no server script: $server_script" >&2; exit 1; }

clients=${2:-70} size_mb=100
mkdir -p "$out/site"
[[ $(stat -c %s "$out/site/big.bin" 2>/dev/null || echo 0) == $((size_mb * 1048576)) ]] ||
	head -c $((size_mb * 1048576)) /dev/zero >"$out/site/big.bin"

# The folder alone: a free port is the default, also for older servers.
node "$server_script" "$out/site" >"$out/server.out" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null || true' EXIT
for _ in $(seq 200); do
	[[ -s $out/server.out ]] && break
	kill -0 "$server" 2>/dev/null || { cat "$out/server.out" >&2; exit 1; }
	sleep 0.05
done
url=$(head -1 "$out/server.out")
[[ $url == http://127.0.0.1:*/ ]] || { echo "serve.sh: the server printed no address" >&2; exit 1; }

# status_kb FIELD: the server's VmRSS or VmHWM, in kB.
status_kb() {
	awk -v field="$1:" '$1 == field { print $2 }' "/proc/$server/status"
}
before=$(status_kb VmRSS)

# The clients: each starts the file, reads 64 KiB and holds on; once all
# hold, the server's memory is read, and then they all go away at once.
node - "$url" "$clients" "$server" <<'EOF' >"$out/clients.out"
const { get } = require('node:http');
const { readFileSync } = require('node:fs');
{
  const [url, count, pid] = process.argv.slice(2);
  const requests = [];
  let holding = 0;
  let others = 0;
  const statuses = {};
  const rss = () => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'latin1'))[1]);
  const settled = () => {
    if (holding + others < Number(count)) return;
    console.log(`statuses ${JSON.stringify(statuses)}`);
    // The server has had time to read ahead as far as it will.
    setTimeout(() => {
      console.log(`holding ${holding === Number(count) ? rss() : '-'}`);
      for (const each of requests) each.destroy();
    }, 1000);
  };
  for (let i = 0; i < Number(count); i += 1) {
    const request = get(`${url}big.bin`, (response) => {
      statuses[response.statusCode] = (statuses[response.statusCode] ?? 0) + 1;
      let read = 0;
      let held = false;
      response.on('data', (chunk) => {
        read += chunk.length;
        if (read >= 65536 && !held) {
          held = true;
          response.pause();
          holding += 1;
          settled();
        }
      });
      response.on('end', () => {
        if (!held) {
          others += 1;
          settled();
        }
      });
    });
    request.on('error', () => {
      others += 1;
      settled();
    });
    requests.push(request);
  }
}
EOF
holding=$(awk '$1 == "holding" { print $2 }' "$out/clients.out")
statuses=$(awk '$1 == "statuses" { print $2 }' "$out/clients.out")
# What it keeps once they have gone: wait for the count of its open
# descriptors to come back down, then read it.
for _ in $(seq 100); do
	(($(find "/proc/$server/fd" -mindepth 1 | wc -l) < 30)) && break
	sleep 0.1
done
after=$(status_kb VmRSS)
peak=$(status_kb VmHWM)

echo "server: ${server_script#"$root/"}; $clients clients each start a $size_mb MB file and hold on after 64 KiB"
echo "answers (status: clients): $statuses"
printf '%-34s %10s\n' "resident memory" "MB"
printf '%-34s %10.1f\n' "before" "$(awk -v k="$before" 'BEGIN { print k / 1024 }')"
printf '%-34s %10s\n' "while the $clients clients hold on" "$(awk -v k="$holding" 'BEGIN { if (k == "-") print "not all held"; else printf "%.1f", k / 1024 }')"
printf '%-34s %10.1f\n' "after they have gone" "$(awk -v k="$after" 'BEGIN { print k / 1024 }')"
printf '%-34s %10.1f\n' "peak (VmHWM)" "$(awk -v k="$peak" 'BEGIN { print k / 1024 }')"
echo "($(node --version))"
