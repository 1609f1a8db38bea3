// node page-rules.mjs PLAYGROUND: the rules as the page has them, from
// PLAYGROUND/splice.wasm through the page's own PLAYGROUND/splice.js,
// printed as tools/regenerate/test/print-rules.cpp prints the tool's, call
// for call: tests/playground.bats holds the two the same.
import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

const folder = resolve(process.argv[2]);
const { Splice } = await import(pathToFileURL(join(folder, 'splice.js')).href);
const splice = new Splice(await WebAssembly.compile(readFileSync(join(folder, 'splice.wasm'))));
const rules = splice.rules();
const lines = [
  `standards ${rules.standards.map((names) => `[${names.join(' ')}]`).join(' ')}`,
  `bootstrap ${rules.bootstrap}`,
  `strict ${rules.strictWarnings.join(' ')}`,
  `limits ${rules.limits.build} ${rules.limits.program}`,
];
for (const size of [0, 4321, 2 ** 26]) lines.push(`bound ${size} ${splice.outputBound(size)}`);
// Each text of the texts A, B and C and the number N, as the page calls it.
const texts = (a, b, c, n) => {
  const say = (name, ...args) => splice.text(name, ...args);
  const checked = say('FixedPoint', `${a} ${b}`, c);
  return [
    ['TheCompiler', say('TheCompiler', a)],
    ['TheBootstrap', say('TheBootstrap')],
    ['TheResult', say('TheResult')],
    ['DidNotEnd', say('DidNotEnd', n)],
    ['WroteMoreThan', say('WroteMoreThan', Math.trunc(n))],
    ['EndedWithStatus', say('EndedWithStatus', Math.trunc(n))],
    ['EndedByTrap', say('EndedByTrap', a)],
    ['Ended', say('Ended', a, b)],
    ['EndedIn', say('EndedIn', a, b, c)],
    ['HasCrlfRefusal', say('HasCrlfRefusal')],
    ['DoesNotBuild', say('DoesNotBuild', a, b)],
    ['NoCxx11', say('NoCxx11', a, b)],
    ['NotThisShape', say('NotThisShape', a)],
    ['NotItsOwnSource', say('NotItsOwnSource')],
    ['WritesDifferently', say('WritesDifferently', a, b)],
    ['FixedPoint', checked],
    ['UpToDate', say('UpToDate', a, checked)],
    ['Regenerated', say('Regenerated', a, checked, Math.trunc(n), Math.trunc(n) + 1, Math.trunc(n) + 2)],
    ['Refused', say('Refused', a, `${b}\n${c}`)],
  ];
};
for (const n of [120, 0.25]) {
  for (const [name, text] of texts('a (b)', 'c', 'd e', n)) lines.push(`${name} ${n}: ${text}`);
}
process.stdout.write(lines.map((line) => `${line}\n`).join(''));
