// The browsers that the page's cases and the benchmarks drive, started in
// one place: Chromium (puppeteer-core over CDP), Firefox ESR (puppeteer-core
// over WebDriver BiDi) and WebKitGTK (WebKitWebDriver, from Debian's
// webkit2gtk-driver, through selenium-webdriver over classic WebDriver,
// its MiniBrowser in an Xvfb of its own). The packages come from
// QUINE_NODE_MODULES (npm ci's folder of web/package-lock.json).
//
//   missing(engine)   why ENGINE cannot be started here, naming what is not
//                     installed; null where it can
//   launch(options)   { engine, newPage(), close(), process() }: a browser
//                     with a profile of its own, removed by close()
//
// A WebKit page is a small stand-in for puppeteer's Page, with the calls the
// drivers make (goto, evaluate, $eval, waitForFunction, click, focus,
// keyboard, screenshot, waitForNetworkIdle, close); what classic WebDriver
// cannot see (each request, the page's errors, its workers, CDP) it does
// not pretend to: requests() lists what the page's own Resource Timing
// saw (its workers' fetches not among them).
import { createRequire } from 'node:module';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

export const engines = ['chromium', 'firefox', 'webkit'];

// Each engine's name as a reader knows it.
export const engineNames = { chromium: 'Chromium', firefox: 'Firefox ESR', webkit: 'WebKitGTK' };

// The packages, looked for when a browser is asked for, not on import:
// a benchmark answers --help without them.
const require = (name) => createRequire(join(resolve(process.env.QUINE_NODE_MODULES ?? '.'), 'package.json'))(name);
require.resolve = (name) => createRequire(join(resolve(process.env.QUINE_NODE_MODULES ?? '.'), 'package.json')).resolve(name);

function which(name) {
  try {
    return execFileSync('sh', ['-c', 'command -v "$1"', 'sh', name], { encoding: 'utf8' }).trim() || null;
  } catch {
    return null;
  }
}

// Where each engine's program is: QUINE_CHROMIUM names Chromium's, or
// chromium on PATH; firefox-esr on PATH; WebKitWebDriver on PATH (Debian:
// /usr/bin/WebKitWebDriver), which starts MiniBrowser itself.
const programs = {
  chromium: () => process.env.QUINE_CHROMIUM || which('chromium'),
  firefox: () => which('firefox-esr'),
  webkit: () => which('WebKitWebDriver'),
};

export function missing(engine) {
  if (!engines.includes(engine)) return `no browser engine ${JSON.stringify(engine)} (${engines.join(', ')})`;
  if (!programs[engine]()) {
    return {
      chromium: 'Chromium is not installed (Debian: chromium), nor named by QUINE_CHROMIUM',
      firefox: 'Firefox ESR is not installed (Debian: firefox-esr)',
      webkit: 'WebKitWebDriver (webkit2gtk-driver) is not installed',
    }[engine];
  }
  if (engine === 'webkit' && !which('Xvfb')) return 'Xvfb (xvfb) is not installed: WebKitGTK needs a display';
  try {
    require.resolve(engine === 'webkit' ? 'selenium-webdriver' : 'puppeteer-core');
  } catch {
    return `${engine === 'webkit' ? 'selenium-webdriver' : 'puppeteer-core'} is not in QUINE_NODE_MODULES (npm ci in web/)`;
  }
  return null;
}

// Chromium's flags, each for a reason:
const chromiumFlags = [
  // No GPU here: it draws in software, as headless does anyway.
  '--disable-gpu',
  // No traffic of the browser's own, so that every request seen is the
  // page's: no QUIC probing, updates, sync, first-run pages or background
  // fetches.
  '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update',
  '--disable-sync',
];

// launch({ engine, width, height, limit }): ENGINE (chromium) with a
// viewport of WIDTH x HEIGHT; LIMIT (ms) bounds its start and each wait of
// the protocol (a regenerate's evaluate takes up to 20 times it).
export async function launch({ engine = 'chromium', width = 1100, height = 900, limit = 60000 } = {}) {
  const why = missing(engine);
  if (why) throw new Error(why);
  const profile = mkdtempSync(join(tmpdir(), `browser-${engine}-`));
  // A browser's helper may still be writing its caches as it ends: the
  // removal tries again meanwhile.
  const removeProfile = () => rmSync(profile, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  try {
    if (engine === 'webkit') return await launchWebKit({ width, height, limit, profile, removeProfile });
    const puppeteer = require('puppeteer-core');
    const common = {
      headless: true,
      userDataDir: profile,
      defaultViewport: { width, height },
      timeout: limit,
      protocolTimeout: 20 * limit,
    };
    const browser = engine === 'firefox'
      ? await puppeteer.launch({ ...common, browser: 'firefox', protocol: 'webDriverBiDi', executablePath: programs.firefox() })
      : await puppeteer.launch({
        ...common,
        executablePath: programs.chromium(),
        // A root user (CI here) needs --no-sandbox, which nobody else
        // should pass.
        args: [...chromiumFlags, `--window-size=${width},${height}`,
          ...(process.getuid?.() === 0 ? ['--no-sandbox'] : [])],
      });
    return {
      engine,
      puppeteer: browser,
      newPage: () => browser.newPage(),
      process: () => browser.process(),
      async close() {
        try {
          await browser.close();
        } finally {
          removeProfile();
        }
      },
    };
  } catch (error) {
    removeProfile();
    throw error;
  }
}

// A free port of 127.0.0.1, as the system hands one out.
function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
// A bound that keeps nothing waiting once what it bounds is done.
const bound = (ms) => new Promise((done) => setTimeout(done, ms).unref());

// An X server of its own on a display it picks (-displayfd), so that no
// window shows on a desktop and two runs never share one.
async function startXvfb(limit) {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp'],
    { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
  let said = '';
  xvfb.stderr.on('data', (data) => { said += data; });
  const display = await new Promise((resolve, reject) => {
    let number = '';
    const timer = setTimeout(() => reject(new Error(`Xvfb gave no display within ${limit} ms: ${said}`)), limit);
    xvfb.stdio[3].on('data', (data) => {
      number += data;
      if (number.includes('\n')) {
        clearTimeout(timer);
        resolve(`:${number.trim()}`);
      }
    });
    xvfb.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`Xvfb ended with status ${code}: ${said}`));
    });
  });
  return { xvfb, display };
}

async function launchWebKit({ width, height, limit, profile, removeProfile }) {
  const { Builder } = require('selenium-webdriver');
  const { xvfb, display } = await startXvfb(limit);
  let driver = null;
  let service = null;
  // The driver, MiniBrowser and its processes are a process group of their
  // own: it ends whole, and the profile goes once nothing of it is left to
  // write there; the X server after them.
  const alive = (group) => {
    try {
      process.kill(-group, 0);
      return true;
    } catch {
      return false;
    }
  };
  const stop = async () => {
    if (service) {
      const group = service.pid;
      for (const [signal, wait] of [['SIGTERM', limit], ['SIGKILL', limit]]) {
        try {
          process.kill(-group, signal);
        } catch { /* gone */ }
        const until = Date.now() + wait;
        while (alive(group) && Date.now() < until) await sleep(50);
        if (!alive(group)) break;
      }
    }
    xvfb.kill('SIGTERM');
    await Promise.race([new Promise((done) => (xvfb.exitCode !== null ? done() : xvfb.once('exit', done))), bound(limit)]);
  };
  try {
    // The driver's port is free when asked for, and taken at once: where
    // another took it meanwhile, the driver ends and another port is tried.
    for (let attempt = 0; ; attempt++) {
      const port = await freePort();
      service = spawn(programs.webkit(), [`--port=${port}`, '--host=127.0.0.1'], {
        stdio: 'ignore',
        detached: true,
        // Its files in the profile; Mesa keeps no shader cache.
        env: { ...process.env, DISPLAY: display, HOME: profile, XDG_CACHE_HOME: join(profile, 'cache'),
          XDG_DATA_HOME: join(profile, 'data'), XDG_CONFIG_HOME: join(profile, 'config'),
          MESA_SHADER_CACHE_DISABLE: 'true' },
      });
      let ended = false;
      service.once('exit', () => { ended = true; });
      const url = `http://127.0.0.1:${port}`;
      const until = Date.now() + limit;
      let ready = false;
      while (!ended && Date.now() < until) {
        try {
          ready = (await fetch(`${url}/status`)).ok;
        } catch { /* not listening yet */ }
        if (ready) break;
        await sleep(50);
      }
      if (ready) {
        driver = await new Builder().usingServer(url).withCapabilities({
          browserName: 'MiniBrowser',
          'webkitgtk:browserOptions': { args: ['--automation'] },
        }).build();
        break;
      }
      try {
        process.kill(-service.pid, 'SIGTERM');
      } catch { /* gone */ }
      if (!ended || attempt >= 3) throw new Error(`WebKitWebDriver did not answer on ${url} within ${limit} ms`);
    }
    await driver.manage().setTimeouts({ script: 30 * limit, pageLoad: limit });
    await driver.manage().window().setRect({ width, height });
  } catch (error) {
    await stop();
    throw error;
  }
  // The group is no child that Node ends with itself: where this process
  // ends before close(), or is ended by a signal, it is ended with it.
  const group = service.pid;
  const endNow = () => {
    try {
      process.kill(-group, 'SIGKILL');
    } catch { /* gone */ }
    xvfb.kill('SIGKILL');
  };
  const signals = { SIGINT: 2, SIGTERM: 15, SIGHUP: 1 };
  const onSignal = Object.fromEntries(Object.entries(signals).map(([name, number]) => [name, () => {
    endNow();
    removeProfile();
    process.exit(128 + number);
  }]));
  process.once('exit', endNow);
  for (const [name, handler] of Object.entries(onSignal)) process.once(name, handler);
  const first = await driver.getWindowHandle();
  const session = { driver, current: first, firstTaken: false, limit };
  return {
    engine: 'webkit',
    process: () => service,
    async newPage() {
      if (!session.firstTaken) {
        session.firstTaken = true;
        return new WebDriverPage(session, first);
      }
      await driver.switchTo().newWindow('tab');
      session.current = await driver.getWindowHandle();
      return new WebDriverPage(session, session.current);
    },
    async close() {
      try {
        await driver.quit();
      } catch { /* the browser may be gone already */ } finally {
        await stop();
        removeProfile();
        process.removeListener('exit', endNow);
        for (const [name, handler] of Object.entries(onSignal)) process.removeListener(name, handler);
      }
    },
  };
}

// The keys as puppeteer names them, in WebDriver's code points.
const webDriverKeys = {
  Enter: '\uE007', Tab: '\uE004', Backspace: '\uE003', Delete: '\uE017', Escape: '\uE00C',
  Home: '\uE011', End: '\uE010', PageUp: '\uE00E', PageDown: '\uE00F',
  ArrowLeft: '\uE012', ArrowUp: '\uE013', ArrowRight: '\uE014', ArrowDown: '\uE015',
  Shift: '\uE008', Control: '\uE009', Alt: '\uE00A', Meta: '\uE03D', Backslash: '\\',
  ...Object.fromEntries(Array.from({ length: 12 }, (_, i) => [`F${i + 1}`, String.fromCharCode(0xE031 + i)])),
};
function webDriverKey(key) {
  if (webDriverKeys[key] !== undefined) return webDriverKeys[key];
  if ([...key].length === 1) return key;
  throw new Error(`no WebDriver key for ${JSON.stringify(key)}`);
}
// Text typed as puppeteer types it: a line feed is Enter, a tab Tab.
const typedKey = (character) => (character === '\n' || character === '\r' ? webDriverKeys.Enter
  : character === '\t' ? webDriverKeys.Tab : character);

class WebDriverPage {
  constructor(session, handle) {
    this.session = session;
    this.handle = handle;
    const page = this;
    this.keyboard = {
      press: (key) => page.keys([{ type: 'keyDown', value: webDriverKey(key) }, { type: 'keyUp', value: webDriverKey(key) }]),
      down: (key) => page.keys([{ type: 'keyDown', value: webDriverKey(key) }]),
      up: (key) => page.keys([{ type: 'keyUp', value: webDriverKey(key) }]),
      type: (text) => page.keys([...text].flatMap((c) => [{ type: 'keyDown', value: typedKey(c) }, { type: 'keyUp', value: typedKey(c) }])),
      // puppeteer inserts it as text, with no key; WebDriver has only keys.
      sendCharacter: (text) => page.keys([...text].flatMap((c) => [{ type: 'keyDown', value: c }, { type: 'keyUp', value: c }])),
    };
  }

  async driver() {
    if (this.session.current !== this.handle) {
      await this.session.driver.switchTo().window(this.handle);
      this.session.current = this.handle;
    }
    return this.session.driver;
  }

  // Key actions of one keyboard: held keys stay held between calls, as the
  // session keeps the input state.
  async keys(actions) {
    const { Command, Name } = require('selenium-webdriver/lib/command');
    await (await this.driver()).execute(new Command(Name.ACTIONS)
      .setParameter('actions', [{ type: 'key', id: 'keyboard', actions }]));
  }

  on() {} // neither requests nor the page's errors reach classic WebDriver

  async goto(url) {
    await (await this.driver()).get(url);
  }

  // FN's source run in the page with ARGS (JSON), awaited there.
  async run(source, args) {
    const driver = await this.driver();
    const answer = await driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
      Promise.resolve().then(() => (${source}).apply(null, ${JSON.stringify(args)}))
        .then((value) => done({ value: value === undefined ? null : value }),
          (error) => done({ error: String(error && error.message || error) }));`);
    if (answer.error !== undefined) throw new Error(`in the page: ${answer.error}`);
    return answer.value;
  }

  evaluate(fn, ...args) {
    return this.run(String(fn), args);
  }

  $eval(selector, fn, ...args) {
    return this.run(`(selector, ...rest) => {
      const element = document.querySelector(selector);
      if (!element) throw new Error('no element matches ' + selector);
      return (${fn})(element, ...rest);
    }`, [selector, ...args]);
  }

  // Polled in the page, every POLLING ms, until FN is true or TIMEOUT.
  async waitForFunction(fn, { timeout = this.session.limit, polling = 100 } = {}, ...args) {
    const met = await this.run(`(timeout, polling, ...args) => new Promise((resolve, reject) => {
      const until = performance.now() + timeout;
      const check = () => {
        try {
          if ((${fn})(...args)) return resolve(true);
        } catch (error) {
          return reject(error);
        }
        if (performance.now() > until) return resolve(false);
        setTimeout(check, polling);
      };
      check();
    })`, [timeout, polling, ...args]);
    if (!met) throw new Error(`waiting failed: ${timeout} ms exceeded`);
  }

  async click(selector) {
    const { By } = require('selenium-webdriver');
    await (await (await this.driver()).findElement(By.css(selector))).click();
  }

  focus(selector) {
    return this.$eval(selector, (element) => element.focus());
  }

  async screenshot({ path }) {
    writeFileSync(path, Buffer.from(await (await this.driver()).takeScreenshot(), 'base64'));
  }

  // What the page fetched, as its Resource Timing saw it: its address, and
  // each of its resources'.
  requests() {
    return this.evaluate(() => [...performance.getEntriesByType('navigation'), ...performance.getEntriesByType('resource')]
      .map((entry) => entry.name));
  }

  // Until the page has fetched nothing new for IDLETIME ms.
  async waitForNetworkIdle({ idleTime = 500, timeout = this.session.limit } = {}) {
    const until = Date.now() + timeout;
    let count = -1;
    let since = Date.now();
    for (;;) {
      const now = (await this.requests()).length;
      if (now !== count) [count, since] = [now, Date.now()];
      else if (Date.now() - since >= idleTime) return;
      if (Date.now() > until) throw new Error(`the page's network was not idle within ${timeout} ms`);
      await sleep(100);
    }
  }

  async close() {
    const driver = await this.driver();
    await driver.close();
    const [other] = await driver.getAllWindowHandles();
    if (other) {
      await driver.switchTo().window(other);
      this.session.current = other;
    }
  }
}
