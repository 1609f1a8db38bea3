// node web/build.mjs MODULES OUT COMPILER_FOLDER DEPFILE
//
// Bundles the page and the playground with esbuild, from the modules in
// this folder and the npm packages in MODULES (the node_modules folder
// that npm ci filled), into OUT: each script the page loads or starts as a
// worker is one file, in the place it has here (main.js, worker.js,
// playground/playground.js and its workers), with the packages it imports
// inside it, and the style sheets it imports beside it (main.css,
// playground/playground.css). cmake/Web.cmake runs it; nothing here reaches
// the network.
//
// Beside them, in OUT/vendor/, each npm package that a bundle holds: its
// licence files, in a folder named as the package, and vendor/README, which
// lists the packages with their versions and licences and says which script
// holds each. playground/compiler.js, which says where the page's Clang
// is (COMPILER_FOLDER, below OUT), is made here for the bundle. DEPFILE
// names every file the bundles were made from, for the build to make them
// again when one changes.
//
// The same inputs make the same bytes: the bundles are minified, which
// leaves out the comments that name each module's path on this machine.
import { createRequire } from 'node:module';
import { mkdir, readFile, readdir, rename, rm, writeFile } from 'node:fs/promises';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const usage = 'usage: node web/build.mjs MODULES OUT COMPILER_FOLDER DEPFILE';
const given = process.argv.slice(2);
if (given.length !== 4) {
  process.stderr.write(`build.mjs: takes 4 arguments, not ${given.length}\n${usage}\n`);
  process.exit(2);
}
const [modules, out, compilerFolder, depfile] = given.map((arg, at) => (at === 2 ? arg : resolve(arg)));

const source = dirname(fileURLToPath(import.meta.url));
let esbuild;
try {
  esbuild = createRequire(join(modules, 'noop.js'))('esbuild');
} catch (error) {
  process.stderr.write(`build.mjs: no esbuild in ${modules} (npm ci installs it): ${error.message.split('\n')[0]}\n`);
  process.exit(1);
}

// What the page loads (index.html) and what it starts as workers.
const entries = ['main.js', 'worker.js', 'playground/playground.js', 'playground/clang-worker.js',
  'playground/program-worker.js'];

// playground/compiler.js: where the page's Clang is, beside the page (the
// folder is named by the package's version, which the lock fixes).
const generated = {
  name: 'generated',
  setup(build) {
    build.onResolve({ filter: /^\.\/compiler\.js$/ }, ({ resolveDir }) =>
      (resolve(resolveDir) === join(source, 'playground') ? { path: 'playground/compiler.js', namespace: 'generated' } : undefined));
    build.onLoad({ filter: /.*/, namespace: 'generated' }, () =>
      ({ contents: `export const compilerFolder = ${JSON.stringify(`${compilerFolder}/`)};\n`, loader: 'js' }));
  },
};

const result = await esbuild.build({
  absWorkingDir: source,
  entryPoints: entries,
  outbase: source,
  outdir: out,
  bundle: true,
  format: 'esm',
  platform: 'browser',
  minify: true,
  // The packages' licences are in vendor/, whole.
  legalComments: 'none',
  nodePaths: [modules],
  metafile: true,
  write: false,
  logLevel: 'warning',
  plugins: [generated],
}).catch(() => process.exit(1)); // esbuild has said why

const target = join(out, entries[0]);

// The npm packages the bundles hold: the folder below node_modules of each
// input that comes from one, and the outputs that hold it.
const packages = new Map();
for (const [output, { inputs }] of Object.entries(result.metafile.outputs)) {
  for (const input of Object.keys(inputs)) {
    const found = /^(.*node_modules\/((?:@[^/]+\/)?[^/]+))\//.exec(input);
    if (!found) continue;
    const [, folder, name] = found;
    if (!packages.has(name)) packages.set(name, { folder: resolve(source, folder), in: new Set() });
    packages.get(name).in.add(relative(out, resolve(source, output)));
  }
}
const licence = /^(licen[cs]e|copying|notice)/i;
const vendor = join(out, 'vendor');
await rm(vendor, { recursive: true, force: true });
const listed = [];
const read = [];
for (const name of [...packages.keys()].sort()) {
  const { folder, in: holders } = packages.get(name);
  const manifest = join(folder, 'package.json');
  const { version, license } = JSON.parse(await readFile(manifest, 'utf8'));
  const files = (await readdir(folder)).filter((file) => licence.test(file)).sort();
  if (files.length === 0) {
    process.stderr.write(`build.mjs: the package ${name} (${folder}) has no licence file to ship beside the page\n`);
    process.exit(1);
  }
  await mkdir(join(vendor, name), { recursive: true });
  for (const file of files) {
    await writeFile(join(vendor, name, file), await readFile(join(folder, file)));
    read.push(join(folder, file));
  }
  read.push(manifest);
  listed.push(`${name} ${version} (${license}): ${files.map((file) => `${name}/${file}`).join(', ')}; ` +
    `in ${[...holders].sort().join(', ')}`);
}
await writeFile(join(vendor, 'README'),
  'The npm packages that the page\'s scripts hold, bundled into them: each\n' +
  'one\'s name, version and licence, its licence files in this folder, and\n' +
  'the scripts that hold it.\n\n' + listed.map((line) => `${line}\n`).join(''));

// What the bundles were made from, as make reads it.
const escape = (path) => path.replace(/([ #$\\])/g, '\\$1');
const inputs = Object.keys(result.metafile.inputs).filter((input) => !input.startsWith('generated:'))
  .map((input) => resolve(source, input));
await writeFile(depfile, `${escape(target)}: ${[...inputs, ...read].map(escape).join(' \\\n  ')}\n`);

// Each output under a temporary name, then renamed: a file that is a hard
// link (a copy of the page made with cp -al) is replaced, never written
// through. main.js, which the build takes for all of them, comes last, after
// vendor/ and DEPFILE: a run cut short is made again.
const outputs = [...result.outputFiles].sort((a, b) => (a.path === target) - (b.path === target));
for (const file of outputs) {
  await mkdir(dirname(file.path), { recursive: true });
  const part = `${file.path}.${process.pid}.part`;
  await writeFile(part, file.contents);
  await rename(part, file.path);
}
