// Shared set-up of the dashboard tests: the service on a fresh database,
// headless Chromium, and small polling helpers (every wait is bounded).
import {spawn} from 'node:child_process';
import {mkdirSync, rmSync} from 'node:fs';
import {createRequire} from 'node:module';
import net from 'node:net';
import {join} from 'node:path';

export const BASE = 'http://127.0.0.1:8282';
export const DB_DIR = '/var/opt/Quorvalentix/vemmickd/lib';
export const OUT_DIR = process.env.SITE_TEST_OUTPUT || join(process.cwd(), 'site-test-output');

const modules = process.env.SITE_TEST_MODULES || join(process.cwd(), 'node_modules');
const {chromium} = createRequire(join(modules, 'noop.js'))('playwright-core');

export async function waitUntil(what, check, timeoutMs = 10000, stepMs = 50) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    try {
      last = await check();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await new Promise((r) => setTimeout(r, stepMs));
  }
  throw new Error(`timed out waiting for ${what} (last: ${last})`);
}

export async function startService() {
  const exe = process.env.VEMMICKD;
  if (!exe) throw new Error('VEMMICKD must name the service executable');
  mkdirSync(DB_DIR, {recursive: true});
  rmSync(join(DB_DIR, 'main.db'), {force: true});
  const child = spawn(exe, [], {stdio: ['ignore', 'ignore', 'pipe']});
  let log = '';
  child.stderr.on('data', (d) => { log += d; });
  const exited = new Promise((r) => child.once('exit', r));
  await waitUntil('the service to answer /api', async () => {
    if (child.exitCode !== null) throw new Error('service exited: ' + log);
    const res = await fetch(BASE + '/api');
    return res.status === 200;
  }, 20000, 100);
  return {
    log: () => log,
    async stop() {
      if (child.exitCode === null) child.kill('SIGTERM');
      await Promise.race([exited, new Promise((r) => setTimeout(r, 5000))]);
      if (child.exitCode === null) child.kill('SIGKILL');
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

// A page whose script errors fail the test that looks at them.
export async function openPage(browser, options = {}) {
  const context = await browser.newContext({viewport: {width: 1280, height: 800}, ...options});
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e.message));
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
  const line = await waitUntil('the simulator address', () => {
    if (child.exitCode !== null) throw new Error('simulator exited');
    return out.includes('\n') && out.split('\n')[0];
  }, 20000);
  const url = new URL(line.trim());
  return {
    port: Number(url.port),
    username: decodeURIComponent(url.username),
    password: decodeURIComponent(url.password),
    stop() {
      if (child.exitCode === null) child.kill('SIGTERM');
    },
  };
}

// A loopback port with nothing listening on it.
export async function closedPort() {
  const server = net.createServer();
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const {port} = server.address();
  await new Promise((r) => server.close(r));
  return port;
}

export async function api(path, password, init = {}) {
  const res = await fetch(BASE + path, {...init, headers: {authorization: password, ...(init.headers || {})}});
  const text = await res.text();
  return {status: res.status, text, json: () => JSON.parse(text)};
}
