// node tests/bin/browser-missing.mjs ENGINE: why ENGINE (chromium, firefox,
// webkit) cannot run here, in one line, or an empty line where it can: the
// launcher's own reason (tests/lib/browsers.mjs), for the shell scripts
// that choose what to play or measure. QUINE_NODE_MODULES names the folder
// of the page's npm packages.
import { missing } from '../lib/browsers.mjs';

console.log(missing(process.argv[2]) ?? '');
