// Shared set-up of the dashboard tests: the service on a fresh database in a directory of its own and
// on a free port, headless Chromium, and small polling helpers (every wait is bounded).
import {spawn} from 'node:child_process';
import {mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync} from 'node:fs';
import {createRequire} from 'node:module';
import {tmpdir} from 'node:os';
import {join} from 'node:path';

// Where the service answers, once startService() has seen its start line.
export let BASE = '';
// The bound of every wait for something the tests expect to happen: it only ends waits for something
// that went wrong, so it lies far beyond what the sanitized service and the browser need on a busy
// machine.
export const PATIENCE_MS = 60000;
export const OUT_DIR = process.env.SITE_TEST_OUTPUT || join(process.cwd(), 'site-test-output');

const modules = process.env.SITE_TEST_MODULES || join(process.cwd(), 'node_modules');
const {chromium} = createRequire(join(modules, 'noop.js'))('playwright-core');

// How a child process ended ('exit code 1', 'signal SIGABRT'), or null while it runs.
function ending(child) {
  if (child.exitCode !== null) return `exit code ${child.exitCode}`;
  if (child.signalCode !== null) return `signal ${child.signalCode}`;
  return null;
}

// Polls check() until it returns something truthy. With `running` ({child, name, output}), the wait fails
// as soon as that process has ended, saying how, and with what it wrote.
export async function waitUntil(what, check, timeoutMs = PATIENCE_MS, stepMs = 50, running = null) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    try {
      last = await check();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    const ended = running && ending(running.child);
    if (ended) {
      throw new Error(`${running.name} ended (${ended}) while waiting for ${what}: ${running.output?.() ?? ''}`);
    }
    await new Promise((r) => setTimeout(r, stepMs));
  }
  throw new Error(`timed out waiting for ${what} (last: ${last})`);
}

// The service built for tests (VEMMICKD) on a temporary data directory, removed when it stops, and on
// a port the system picks.
export async function startService() {
  const exe = process.env.VEMMICKD;
  if (!exe) throw new Error('VEMMICKD must name the service executable');
  const data = mkdtempSync(join(tmpdir(), 'vemmick-site-'));
  const child = spawn(exe, ['--data-dir', data, '--port', '0'], {stdio: ['ignore', 'ignore', 'pipe']});
  let log = '';
  child.stderr.on('data', (d) => { log += d; });
  const exited = new Promise((r) => child.once('exit', r));
  let port;
  try {
    port = await waitUntil('its start line', () => {
      const started = /server is running, local port (\d+)/.exec(log);
      return started && Number(started[1]);
    }, PATIENCE_MS, 100, {child, name: 'the service', output: () => log});
  } catch (e) {
    child.kill('SIGKILL');
    await exited;
    rmSync(data, {recursive: true, force: true});
    throw e;
  }
  BASE = `http://127.0.0.1:${port}`;
  return {
    log: () => log,
    // The log stays beside the screenshots, for the failures it explains.
    async stop() {
      if (!ending(child)) child.kill('SIGTERM');
      await Promise.race([exited, new Promise((r) => setTimeout(r, PATIENCE_MS))]);
      if (!ending(child)) child.kill('SIGKILL');
      mkdirSync(OUT_DIR, {recursive: true});
      writeFileSync(join(OUT_DIR, 'service.log'), log);
      rmSync(data, {recursive: true, force: true});
    },
  };
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
}

// A page whose script errors and console errors fail the test that looks at them.
export async function openPage(browser, options = {}) {
  const context = await browser.newContext({viewport: {width: 1280, height: 800}, ...options});
  context.setDefaultTimeout(PATIENCE_MS);
  const page = await context.newPage();
  page.errors = [];
  page.consoleErrors = [];
  page.on('pageerror', (e) => page.errors.push(e.message));
  page.on('console', (m) => {
    if (m.type() === 'error') page.consoleErrors.push(`${m.text()} (${m.location().url})`);
  });
  await page.goto(BASE + '/');
  return page;
}

export async function screenshot(page, name) {
  mkdirSync(OUT_DIR, {recursive: true});
  await page.screenshot({path: join(OUT_DIR, name + '.png')});
}

// The vSphere simulator fixture, when the build has it (VSPHERE_SIM); null otherwise.
export async function startVsphereSimulator() {
  const exe = process.env.VSPHERE_SIM;
  if (!exe) return null;
  const child = spawn(exe, ['-tls=false'], {stdio: ['ignore', 'pipe', 'inherit']});
  let out = '';
  child.stdout.on('data', (d) => { out += d; });
  const line = await waitUntil('its address', () => out.includes('\n') && out.split('\n')[0],
      PATIENCE_MS, 50, {child, name: 'the vSphere simulator'});
  const url = new URL(line.trim());
  return {
    port: Number(url.port),
    username: decodeURIComponent(url.username),
    password: decodeURIComponent(url.password),
    stop() {
      if (!ending(child)) child.kill('SIGTERM');
    },
  };
}

// A loopback port that refuses connections: bound but not listening, so no other test's peer can be
// handed it. A helper process (REFUSING_PORT) holds it until this process ends.
export async function closedPort() {
  const holder = spawn(process.env.REFUSING_PORT, [], {stdio: ['pipe', 'pipe', 'inherit']});
  let out = '';
  holder.stdout.on('data', (d) => { out += d; });
  const line = await waitUntil('its port', () => out.includes('\n') && out.split('\n')[0],
      PATIENCE_MS, 50, {child: holder, name: 'the refusing port\'s holder'});
  // Neither the holder nor its pipes keep this process alive; its end closes the pipe, which ends the
  // holder.
  holder.stdout.destroy();
  holder.stdin.unref();
  holder.unref();
  return Number(line);
}

export async function api(path, password, init = {}) {
  const res = await fetch(BASE + path, {...init, headers: {authorization: password, ...(init.headers || {})}});
  const text = await res.text();
  return {status: res.status, text, json: () => JSON.parse(text)};
}

// The serious and critical findings of axe-core on the page as it is now.
export async function accessibilityViolations(page) {
  const source = readFileSync(join(modules, 'axe-core', 'axe.min.js'), 'utf8');
  await page.addScriptTag({content: source});
  return page.evaluate(async () => {
    const {violations} = await window.axe.run(document, {resultTypes: ['violations']});
    return violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
        .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' > ')).join(', ')}`);
  });
}

// The element that has the focus, through every shadow root, described for assertions:
// the control (a native field counts as the paper element around it), its card and its ring.
export function focused(page) {
  return page.evaluate(() => {
    let el = document.activeElement;
    while (el && el.shadowRoot && el.shadowRoot.activeElement) el = el.shadowRoot.activeElement;
    if (!el || el === document.body) return null;
    const up = (n) => n.parentNode || n.host;
    let control = el;
    if (el.localName === 'input' || el.localName === 'textarea') {
      while (control && !(control.localName || '').includes('-')) control = up(control);
      if (control && ['iron-input', 'iron-autogrow-textarea'].includes(control.localName)) {
        control = control.getRootNode().host;
      }
    }
    let card = el;
    while (card && card.localName !== 'qo-hypervisor-item') card = up(card);
    const style = getComputedStyle(control);
    return {
      control: control.localName,
      id: control.id,
      name: control.getAttribute('name'),
      card: card && card.doc ? card.doc.name : null,
      ring: style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 2,
    };
  });
}
