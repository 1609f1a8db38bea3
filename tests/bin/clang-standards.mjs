// node clang-standards.mjs: the -std values that the page's Clang
// (@yowasp/clang, from QUINE_NODE_MODULES) takes, one line, each standard
// from C++11 on by the first of its names it takes, as the regenerate tool
// probes a compiler: an empty file built with each, here in Node.
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const require = createRequire(join(process.env.QUINE_NODE_MODULES ?? '.', 'package.json'));
const clang = await import(pathToFileURL(require.resolve('@yowasp/clang')).href);
const names = [['c++11'], ['c++14'], ['c++17', 'c++1z'], ['c++20', 'c++2a'], ['c++23', 'c++2b'], ['c++26', 'c++2c'],
  ['c++29', 'c++2d']];
const quiet = { stdout: () => {}, stderr: () => {}, fetchProgress: () => {} };
// Loaded first: the compiles that follow would report their fetching.
await clang.runClang(null, {}, quiet);
const known = [];
for (const standard of names) {
  for (const name of standard) {
    try {
      await clang.runClang(['clang++', '-fno-exceptions', `-std=${name}`, '-fsyntax-only', 'empty.cpp'], { 'empty.cpp': '' }, quiet);
      known.push(name);
      break;
    } catch (error) {
      if (typeof error?.code !== 'number') throw error;
    }
  }
}
console.log(known.join(' '));
