// The dashboard in headless Chromium against the service on a fresh
// database. The steps build on each other: set-up, login, hypervisors,
// addresses, the keyboard alone, a phone, languages, narrow layout.
import assert from 'node:assert/strict';
import {after, before, describe, test} from 'node:test';
import {PATIENCE_MS, accessibilityViolations, api, closedPort, focused, launchBrowser, openPage, screenshot,
  startService, startVsphereSimulator, waitUntil} from './harness.mjs';

const PASSWORD = 'c0rrect horse';

let service;
let simulator;
let browser;
let page;
// The authorization header of every entity request made after the right password was typed.
const entityAuth = [];

async function visible(locator, what, timeoutMs = PATIENCE_MS) {
  await locator.waitFor({state: 'visible', timeout: timeoutMs}).catch((e) => {
    throw new Error(`${what} not visible: ${e.message}`);
  });
}

// Clicks until the dialog shows: a card list that is re-rendered by a refresh finishing at that
// moment (the listings of other cards run in the background) can swallow one click. The click is
// then given again straight to the button, not at its place on the screen: on a slow machine the
// dialog may open after all meanwhile, and a click on its backdrop would close it. A slow machine only
// costs a click more; the last attempt waits as long as every other wait.
async function openDialog(button, dialog, what) {
  await button.click();
  for (let attempt = 1; ; ++attempt) {
    try {
      await dialog.waitFor({state: 'visible', timeout: attempt < 3 ? 4000 : PATIENCE_MS});
      return;
    } catch (e) {
      if (attempt >= 3) throw new Error(`${what} not visible: ${e.message}`);
    }
    await button.dispatchEvent('click');
  }
}

async function hidden(locator, what) {
  await locator.waitFor({state: 'hidden', timeout: PATIENCE_MS}).catch((e) => {
    throw new Error(`${what} still visible: ${e.message}`);
  });
}

const isDisabled = (locator) => locator.evaluate((el) => !!el.disabled);

const ENTITY_ROUTE = /\/api\/(hypervisors|hostSystems|notificationEmails)/;

// Presses Tab (or Shift+Tab) until the focus is on what `match` accepts; returns
// every focus stop on the way, for the checks of the focus ring.
async function tabTo(p, what, match, {back = false, stops = [], max = 40} = {}) {
  for (let i = 0; i < max; i++) {
    await p.keyboard.press(back ? 'Shift+Tab' : 'Tab');
    const f = await focused(p);
    if (f) stops.push(f);
    if (f && match(f)) return stops;
  }
  throw new Error(`Tab never reached ${what}; last stops ${JSON.stringify(stops.slice(-3))}`);
}

const inside = (box, area) => box.x >= area.x - 0.5 && box.y >= area.y - 0.5 &&
    box.x + box.width <= area.x + area.width + 0.5 && box.y + box.height <= area.y + area.height + 0.5;

async function logIn(p, password, {withEnter = false} = {}) {
  const dialog = p.locator('qo-login #login');
  await visible(dialog, 'login dialog');
  const input = p.locator('qo-login #password input');
  await input.fill(password);
  if (withEnter) await input.press('Enter');
  else await p.locator('qo-login #loginButton').click();
}

async function hypervisorsByApi() {
  const list = (await api('/api/hypervisors', PASSWORD)).json();
  return Promise.all(list._links.items.map(async (i) => (await api(i.href, PASSWORD)).json()));
}

describe('dashboard', () => {
  before(async () => {
    service = await startService();
    simulator = await startVsphereSimulator();
    browser = await launchBrowser();
  });

  after(async () => {
    if (browser) await browser.close();
    if (service) await service.stop();
    if (simulator) simulator.stop();
  });

  test('first-time set-up, then a wrong and a right password', async () => {
    page = await openPage(browser, {locale: 'en-US'});
    // Nothing asks for entities before the service has accepted a password.
    const early = [];
    const countEarly = (r) => { if (ENTITY_ROUTE.test(r.url())) early.push(r.url()); };
    page.on('request', countEarly);
    const firstTime = page.locator('qo-login #firstTime');
    await visible(firstTime, 'first-time dialog');
    await page.waitForTimeout(2700); // let the loading screen finish for the picture
    await screenshot(page, '01-first-time');
    assert.equal((await focused(page))?.id, 'newPassword', 'the first-time dialog focuses its first input');
    assert.deepEqual(await accessibilityViolations(page), [], 'first-time dialog');

    const submit = page.locator('qo-login #setupButton');
    assert.equal(await isDisabled(submit), true, 'empty passwords cannot be submitted');
    await page.locator('qo-login #newPassword input').fill(PASSWORD);
    await page.locator('qo-login #confirmPassword input').fill(PASSWORD + 'x');
    assert.equal(await isDisabled(submit), true, 'different passwords cannot be submitted');
    await visible(page.getByText('The passwords do not match'), 'mismatch message');
    const setups = [];
    const countSetups = (r) => { if (r.method() === 'PATCH') setups.push(r.url()); };
    page.on('request', countSetups);
    await page.locator('qo-login #confirmPassword input').press('Enter');
    await page.waitForTimeout(400);
    page.off('request', countSetups);
    assert.deepEqual(setups, [], 'Enter does not submit different passwords');
    await page.locator('qo-login #confirmPassword input').fill(PASSWORD);
    assert.equal(await isDisabled(submit), false);
    await submit.click();

    await hidden(firstTime, 'first-time dialog');
    assert.equal((await api('/api/login', PASSWORD)).text, 'ok', 'the service took the typed password');
    await visible(page.locator('qo-login #login'), 'login dialog');
    await page.waitForTimeout(400); // the dialog finishes gliding in
    assert.deepEqual(await accessibilityViolations(page), [], 'login dialog');

    // A wrong password keeps the dialog open with the message under the input.
    await logIn(page, 'not it', {withEnter: true});
    await visible(page.getByText('Password not accepted'), 'rejection message');
    await screenshot(page, '02-login-rejected');
    assert.equal(await page.locator('qo-login #login').isVisible(), true);
    // The same rejected text again changes nothing, so nothing is asked again.
    let statusRequests = 0;
    const countStatus = (r) => { if (r.url().endsWith('/api/login')) statusRequests++; };
    page.on('request', countStatus);
    await page.locator('qo-login #loginButton').click();
    await page.waitForTimeout(400);
    page.off('request', countStatus);
    assert.equal(statusRequests, 0);

    page.off('request', countEarly);
    assert.deepEqual(early, [], 'no entity request before the password is accepted');
    page.on('request', (r) => {
      if (ENTITY_ROUTE.test(r.url())) {
        entityAuth.push([r.url(), r.headers()['authorization']]);
      }
    });
    await logIn(page, PASSWORD);
    await visible(page.getByText('Please click the + button to add a new hypervisor'), 'empty-list text');
    await hidden(page.locator('qo-login #login'), 'login dialog');
    await page.waitForTimeout(600);
    await screenshot(page, '03-no-hypervisors');
  });

  test('a failed creation shows the service message; a good one adds a card', async () => {
    await page.locator('qo-hypervisors #addFab').click();
    const create = page.locator('qo-hypervisors #create');
    await visible(create, 'create dialog');
    // Nothing typed: the service rejects the incomplete document.
    await page.locator('qo-hypervisors #submit').click();
    const error = page.locator('qo-hypervisors #error');
    await visible(error, 'error dialog');
    await visible(error.getByText('There was an error sending the request'), 'error heading');
    const message = (await error.locator('.error-text').textContent()).trim();
    assert.notEqual(message, '', 'the answer text is shown');
    await screenshot(page, '04-create-error');
    await error.locator('paper-button').click();
    await hidden(error, 'error dialog');

    const port = await closedPort();
    await page.locator('qo-hypervisors #addFab').click();
    await visible(create, 'create dialog');
    const fill = (id, value) => page.locator(`qo-hypervisors #create #${id} input`).fill(value);
    await fill('name', 'Lab vCenter');
    await fill('hostname', '127.0.0.1');
    await fill('port', String(port));
    await fill('username', 'administrator');
    await fill('password', 'secret');
    await page.locator('qo-hypervisors #create paper-checkbox').click(); // plain HTTP
    await screenshot(page, '05-create-dialog');
    await page.locator('qo-hypervisors #submit').click();
    await hidden(create, 'create dialog');

    const card = page.locator('qo-hypervisor-item');
    await visible(card.getByText('Lab vCenter'), 'new card');
    const [stored] = await hypervisorsByApi();
    assert.equal(stored.name, 'Lab vCenter');
    assert.equal(stored.port, port);
    assert.equal(stored.secureConnection, false);
    assert.equal(stored.type, 'vmware');
    assert.equal('password' in stored, false);
  });

  test('the card tests the connection, shows and saves the status', async () => {
    const card = page.locator('qo-hypervisor-item').first();
    await card.locator('#cardHeader').click();
    const status = card.locator('#statusText textarea');
    await waitUntil('a status text', async () => {
      const text = await status.inputValue();
      return text && !text.startsWith('Unknown') ? text : false;
    });
    // A closed port is an error: warning icon and an invalid status field.
    await visible(card.locator('iron-icon.warning'), 'warning icon');
    assert.equal(await card.locator('#statusText').evaluate((el) => el.invalid), true);
    const [saved] = await waitUntil('the status to be saved', async () => {
      const list = await hypervisorsByApi();
      return list[0].lastStatus ? list : false;
    });
    assert.equal(saved.lastStatus, await status.inputValue());
    assert.equal(await card.locator('qo-host').count(), 0, 'an unreachable endpoint lists no hosts');
    await visible(card.locator('#delete'), 'delete button');
    // Requests of elements made after login (cards, their actions) carry the password too.
    assert.ok(entityAuth.some(([url]) => url.endsWith('/_refreshStatus')));
    assert.deepEqual(entityAuth.filter(([, auth]) => auth !== PASSWORD), []);
    await page.waitForTimeout(400); // the details finish unfolding
    await screenshot(page, '06-card-open');
    assert.deepEqual(await accessibilityViolations(page), [], 'hypervisor page with a card open');
  });

  // Without the simulator fixture this case skips on a developer's machine, and fails under CI=true.
  const noSimulator = !process.env.VSPHERE_SIM && 'the vSphere simulator fixture (go and govmomi) is missing';
  const skipSimulator = process.env.CI !== 'true' && noSimulator;
  test('a reachable endpoint shows its hosts and an okay status', {skip: skipSimulator}, async () => {
    assert.ok(!noSimulator, noSimulator);
    await page.locator('qo-hypervisors #addFab').click();
    const fill = (id, value) => page.locator(`qo-hypervisors #create #${id} input`).fill(value);
    await fill('name', 'Simulated vCenter');
    await fill('hostname', '127.0.0.1');
    await fill('port', String(simulator.port));
    await fill('username', simulator.username);
    await fill('password', simulator.password);
    await page.locator('qo-hypervisors #create paper-checkbox').click();
    await page.locator('qo-hypervisors #submit').click();
    const card = page.locator('qo-hypervisor-item', {hasText: 'Simulated vCenter'});
    await visible(card, 'simulator card');
    const first = page.locator('qo-hypervisor-item').first();
    await first.locator('#cardHeader').click(); // fold the other card for the picture
    await card.locator('#cardHeader').click();
    await waitUntil('hosts listed', async () => (await card.locator('qo-host').count()) > 0);
    const host = card.locator('qo-host').first();
    await visible(host.getByText('Socket Count'), 'host card labels');
    // Every host of the simulator has two CPU packages.
    await waitUntil('the socket count', async () => (await host.locator('.value').allTextContents())[2] === '2');
    assert.match((await host.locator('.value').allTextContents())[1], /\S/, 'a host name');
    await waitUntil('the okay status', async () => (await card.locator('#statusText textarea').inputValue()) === 'Okay');
    assert.equal(await card.locator('iron-icon.warning').isVisible(), false);
    await page.waitForTimeout(400);
    await card.locator('qo-host').last().scrollIntoViewIfNeeded();
    await screenshot(page, '06b-hosts');
    await card.locator('#cardHeader').click();
    await first.locator('#cardHeader').click();
  });

  test('a new endpoint password is sent with the card', async () => {
    const card = page.locator('qo-hypervisor-item').first();
    await openDialog(card.locator('#changePassword'), card.locator('#passwordDialog'), 'password dialog');
    await card.locator('#newPassword input').fill('n3w');
    await card.locator('#confirmPassword input').fill('n3');
    assert.equal(await isDisabled(card.locator('#setPassword')), true);
    await card.locator('#confirmPassword input').fill('n3w');
    const patch = page.waitForRequest((r) => r.method() === 'PATCH' && r.postData().includes('"password"'));
    await card.locator('#setPassword').click();
    assert.equal(JSON.parse((await patch).postData()).password, 'n3w');
    await hidden(card.locator('#passwordDialog'), 'password dialog');
  });

  test('editing the port sends it as text and the service stores the number', async () => {
    const card = page.locator('qo-hypervisor-item').first();
    const patch = page.waitForRequest((r) => r.method() === 'PATCH' && r.postData().includes('"443"'));
    await card.locator('#port input').fill('443');
    const body = JSON.parse((await patch).postData());
    assert.equal(body.port, '443');
    await waitUntil('port 443 stored', async () => (await hypervisorsByApi())[0].port === 443);
  });

  test('the delete word must be typed exactly (English)', async () => {
    const card = page.locator('qo-hypervisor-item').first();
    const dialog = card.locator('#deleteDialog');
    await openDialog(card.locator('#delete'), dialog, 'delete dialog');
    const confirm = card.locator('#confirmDelete');
    for (const [word, disabled] of [['', true], ['yes', true], ['Ja', true], ['Yes', false]]) {
      await card.locator('#confirmWord input').fill(word);
      assert.equal(await isDisabled(confirm), disabled, `word "${word}"`);
    }
    await screenshot(page, '07-delete-dialog');
    await dialog.locator('paper-button[dialog-dismiss]').click();
    await hidden(dialog, 'delete dialog');
    assert.ok((await hypervisorsByApi()).some((h) => h.name === 'Lab vCenter'), 'cancel deletes nothing');
  });

  test('adding and editing a notification address', async () => {
    await page.locator('qo-app paper-tab[name="settings"]').click();
    await visible(page.getByText('Email notifications'), 'settings card');
    await page.locator('qo-settings #add').click();
    const row = page.locator('qo-email').first();
    await visible(row, 'new address row');
    const input = row.locator('input');
    await input.fill('not-an-address');
    await visible(row.getByText('Not a valid email address'), 'invalid-address message');
    await input.fill('ops@example.com');
    const addresses = async () => {
      const list = (await api('/api/notificationEmails', PASSWORD)).json();
      return Promise.all(list._links.items.map(async (i) => (await api(i.href, PASSWORD)).json().address));
    };
    await waitUntil('the address to be saved', async () => (await addresses())[0] === 'ops@example.com');
    assert.equal(await row.getByText('Not a valid email address').isVisible(), false);
    await input.fill('alerts@example.org');
    await waitUntil('the edit to be saved', async () => (await addresses())[0] === 'alerts@example.org');
    await screenshot(page, '08-settings');
    assert.deepEqual(await accessibilityViolations(page), [], 'settings page');
  });

  test('keyboard only: log in, register, open the card, change the port, test, set a password, delete', async () => {
    const p = await openPage(browser, {locale: 'en-US'});
    const stops = [];
    try {
      await visible(p.locator('qo-login #login'), 'login dialog');
      await waitUntil('focus in the password field', async () => (await focused(p))?.id === 'password');
      await p.keyboard.type(PASSWORD);
      await p.keyboard.press('Enter');
      await waitUntil('focus on the selected tab', async () => {
        const f = await focused(p);
        if (f && f.control === 'paper-tab') stops.push(f);
        return f && f.control === 'paper-tab' && f.name === 'hypervisors';
      });
      await visible(p.locator('qo-hypervisors #addFab'), 'add button');
      assert.deepEqual(p.consoleErrors, [], 'a clean load and login logs no error');

      await tabTo(p, 'the add button', (f) => f.id === 'addFab', {stops});
      await p.keyboard.press('Enter');
      await visible(p.locator('qo-hypervisors #create'), 'create dialog');
      await tabTo(p, 'the name', (f) => f.id === 'name', {stops});
      const port = await closedPort();
      await p.keyboard.type('Keyboard ESX');
      await tabTo(p, 'the host name', (f) => f.id === 'hostname', {stops});
      await p.keyboard.type('127.0.0.1');
      await tabTo(p, 'the port', (f) => f.id === 'port', {stops});
      await p.keyboard.press('Control+A');
      await p.keyboard.type(String(port));
      await tabTo(p, 'the HTTPS box', (f) => f.control === 'paper-checkbox', {stops});
      await p.keyboard.press('Space');
      await tabTo(p, 'the product', (f) => f.control === 'paper-radio-button', {stops});
      await p.keyboard.press('ArrowRight');
      await tabTo(p, 'the user name', (f) => f.id === 'username', {stops});
      await p.keyboard.type('root');
      await tabTo(p, 'the password', (f) => f.id === 'password', {stops});
      await p.keyboard.type('s3cret');
      await p.keyboard.press('Enter');
      await hidden(p.locator('qo-hypervisors #create'), 'create dialog');
      const card = p.locator('qo-hypervisor-item', {hasText: 'Keyboard ESX'});
      await visible(card, 'the new card');
      const stored = (await hypervisorsByApi()).find((h) => h.name === 'Keyboard ESX');
      assert.deepEqual([stored.hostname, stored.port, stored.secureConnection, stored.type, stored.username],
          ['127.0.0.1', port, false, 'hyperv', 'root']);
      await waitUntil('focus back on the add button', async () => (await focused(p))?.id === 'addFab');

      await tabTo(p, 'the new card', (f) => f.id === 'cardHeader' && f.card === 'Keyboard ESX', {back: true, stops});
      await p.keyboard.press('Enter');
      await visible(card.locator('#delete'), 'card details');
      assert.equal(await card.locator('#cardHeader').getAttribute('aria-expanded'), 'true');
      await p.waitForTimeout(400); // the details finish unfolding
      await screenshot(p, '11-keyboard-focused-card');

      await tabTo(p, 'the card\'s port', (f) => f.id === 'port' && f.card === 'Keyboard ESX', {stops});
      const patch = p.waitForRequest((r) => r.method() === 'PATCH' && r.postData().includes('"443"'));
      await p.keyboard.press('Control+A');
      await p.keyboard.type('443');
      await patch;
      await waitUntil('port 443 stored', async () =>
        (await hypervisorsByApi()).find((h) => h.name === 'Keyboard ESX').port === 443);

      // The port change tests the connection by itself after 500 ms; the button tests it again.
      const tests = [];
      p.on('request', (r) => { if (r.url().endsWith('/_refreshStatus')) tests.push(r.url()); });
      await p.waitForTimeout(700);
      await tabTo(p, 'the test button', (f) => f.id === 'refresh' && f.card === 'Keyboard ESX', {stops});
      const before = tests.length;
      await p.keyboard.press('Enter');
      await waitUntil('a connection test', () => tests.length > before);

      await tabTo(p, 'change password', (f) => f.id === 'changePassword' && f.card === 'Keyboard ESX', {stops});
      await p.keyboard.press('Enter');
      await visible(card.locator('#passwordDialog'), 'password dialog');
      await waitUntil('focus in the new password', async () => (await focused(p))?.id === 'newPassword');
      const withPassword = p.waitForRequest((r) => r.method() === 'PATCH' && r.postData().includes('"k3y"'));
      await p.keyboard.type('k3y');
      await p.keyboard.press('Tab');
      await p.keyboard.type('k3y');
      await p.keyboard.press('Enter');
      await withPassword;
      await hidden(card.locator('#passwordDialog'), 'password dialog');

      await tabTo(p, 'delete', (f) => f.id === 'delete' && f.card === 'Keyboard ESX', {stops});
      await p.keyboard.press('Enter');
      await visible(card.locator('#deleteDialog'), 'delete dialog');
      await waitUntil('focus in the confirmation', async () => (await focused(p))?.id === 'confirmWord');
      await p.keyboard.type('Yes');
      await p.keyboard.press('Enter');
      await waitUntil('the card to go', async () => (await card.count()) === 0);
      assert.equal((await hypervisorsByApi()).some((h) => h.name === 'Keyboard ESX'), false);

      // Every control the walk went through showed a focus ring.
      const controls = ['paper-tab', 'paper-fab', 'paper-button', 'paper-icon-button', 'paper-checkbox',
        'paper-radio-button'];
      const ringed = stops.filter((f) => controls.includes(f.control) || f.id === 'cardHeader');
      assert.deepEqual(ringed.filter((f) => !f.ring), [], 'controls without a focus ring');
      const kinds = new Set(ringed.map((f) => (f.id === 'cardHeader' ? 'card header' : f.control)));
      assert.deepEqual([...kinds].sort(), [...controls, 'card header'].sort(), 'kinds of control passed');
      assert.deepEqual(p.errors, []);
    } finally {
      await p.context().close();
    }
  });

  test('phone: the create dialog fits the screen, tooltips cover no other text, port messages', async () => {
    const fields = ['name', 'hostname', 'port', 'username', 'password'];
    for (const viewport of [{width: 375, height: 667}, {width: 320, height: 568}]) {
      const p = await openPage(browser, {locale: 'en-US', viewport});
      try {
        await logIn(p, PASSWORD);
        await p.locator('qo-hypervisors #addFab').click();
        const dialog = p.locator('qo-hypervisors #create');
        await visible(dialog, 'create dialog');
        await p.waitForTimeout(400); // the dialog finishes gliding in
        const screen = {x: 0, y: 0, ...viewport};
        const box = await dialog.boundingBox();
        assert.ok(inside(box, screen), `${viewport.width} px: dialog ${JSON.stringify(box)}`);
        if (viewport.width === 375) await screenshot(p, '12-phone-create-dialog');
        const submit = p.locator('qo-hypervisors #submit');
        await submit.scrollIntoViewIfNeeded();
        const button = await submit.boundingBox();
        assert.ok(inside(button, box) && inside(button, screen), `${viewport.width} px: Submit ${JSON.stringify(button)}`);

        // Each field's tooltip, shown as the field takes the focus, covers neither
        // the heading nor another field.
        for (const id of fields) {
          await p.locator(`qo-hypervisors #create #${id} input`).focus();
          const overlaps = await p.evaluate(([id, fields]) => {
            const root = document.querySelector('qo-app').shadowRoot.querySelector('qo-hypervisors').shadowRoot;
            const tip = root.querySelector(`paper-tooltip[for="${id}"]`);
            if (!tip._showing) return ['not shown'];
            const a = tip.getBoundingClientRect();
            const hit = (el) => {
              const b = el.getBoundingClientRect();
              return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
            };
            const others = fields.filter((f) => f !== id)
                .map((f) => [f, root.querySelector(`#create #${f}`).shadowRoot.querySelector('input')]);
            return [['heading', root.querySelector('#createHeading')], ...others].filter(([, el]) => hit(el))
                .map(([name]) => name);
          }, [id, fields]);
          assert.deepEqual(overlaps, [], `${viewport.width} px: tooltip of ${id}`);
        }

        const portField = p.locator('qo-hypervisors #create #port');
        for (const [typed, message] of [['-5', 'Enter 0 to use the default port of the hypervisor type'],
          ['', 'This field is required'], ['e', 'Enter 0 to use the default port of the hypervisor type'],
          ['443', null]]) {
          await portField.locator('input').focus();
          await p.keyboard.press('Control+A');
          await p.keyboard.press('Delete');
          if (typed) await p.keyboard.type(typed);
          const [invalid, shown] = await portField.evaluate((el) => [el.invalid, el.errorMessage]);
          assert.equal(invalid, message !== null, `port "${typed}" invalid`);
          if (message) assert.equal(shown, message, `port "${typed}" message`);
        }
        await p.keyboard.press('Escape');
        await hidden(dialog, 'create dialog');
        assert.deepEqual(p.errors, []);
      } finally {
        await p.context().close();
      }
    }
  });

  test('languages: the browser\'s, then German from the menu, kept after login; delete needs "Ja"', async () => {
    assert.deepEqual(page.errors, []);
    await page.context().close();
    const pickIn = async (dialog, label) => {
      await dialog.locator('qo-language-selector paper-icon-button').click();
      await dialog.locator('qo-language-selector paper-item', {hasText: label}).click();
    };

    // Brazilian Portuguese arrives as "pt"; a German browser gets German; Chinese
    // arrives as "zh", which has no table: English, quietly.
    for (const [locale, heading, lang] of [['pt-BR', 'Iniciar sessão', 'pt'], ['de-DE', 'Anmelden', 'de'],
      ['zh-CN', 'Login', 'en']]) {
      const p = await openPage(browser, {locale});
      await visible(p.locator('qo-login #login h2').getByText(heading), `${locale} login heading`);
      assert.equal(await p.evaluate(() => document.documentElement.lang), lang, `${locale} page language`);
      assert.deepEqual(p.consoleErrors, [], `${locale} console`);
      await p.context().close();
    }

    page = await openPage(browser, {locale: 'en-US'});
    const login = page.locator('qo-login #login');
    await visible(login.locator('h2').getByText('Login'), 'English heading');
    await pickIn(login, 'Deutsch');
    await visible(login.locator('h2').getByText('Anmelden'), 'German heading from the menu');
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'de');
    await logIn(page, PASSWORD);
    await visible(page.getByText('Hypervisoren').first(), 'German tab');
    await page.waitForTimeout(500);
    assert.equal(await page.getByText('Hypervisoren').first().isVisible(), true, 'the choice outlives the login');

    const card = page.locator('qo-hypervisor-item').first();
    await visible(card.getByText('Lab vCenter'), 'card after reload');
    await card.locator('#cardHeader').click();
    await visible(card.locator('#delete'), 'card details');
    const dialog = card.locator('#deleteDialog');
    await openDialog(card.locator('#delete'), dialog.getByText('Sind Sie sicher?'), 'German delete heading');
    const confirm = card.locator('#confirmDelete');
    await card.locator('#confirmWord input').fill('Yes');
    assert.equal(await isDisabled(confirm), true);
    await card.locator('#confirmWord input').fill('Ja');
    assert.equal(await isDisabled(confirm), false);
    await screenshot(page, '09-delete-german');
    const before = (await hypervisorsByApi()).length;
    await confirm.click();
    await waitUntil('the card to go', async () => (await page.locator('qo-hypervisor-item').count()) === before - 1);
    assert.deepEqual((await hypervisorsByApi()).map((h) => h.name).includes('Lab vCenter'), false);
  });

  test('narrow layout: a menu replaces the tabs', async () => {
    await page.setViewportSize({width: 420, height: 780});
    const tabs = page.locator('qo-app paper-tabs');
    await hidden(tabs, 'tabs');
    await page.locator('qo-app #menu paper-icon-button').click();
    await page.locator('qo-app #menu paper-item[name="settings"]').click();
    await visible(page.getByText('E-Mail-Benachrichtigungen'), 'settings page by the menu');
    await page.waitForTimeout(600);
    await screenshot(page, '10-narrow-settings');
    assert.deepEqual(page.errors, []);
  });

  test('narrow layout: the round buttons slide away while scrolling down and come back at the top', async () => {
    for (const name of ['Scroll A', 'Scroll B']) {
      const res = await api('/api/hypervisors', PASSWORD, {method: 'POST', headers: {'content-type': 'application/json'},
        body: JSON.stringify({name, hostname: '127.0.0.1', port: await closedPort(), username: 'u', password: 'p',
          type: 'vmware', secureConnection: false})});
      assert.equal(res.status, 201);
    }
    await page.locator('qo-app #menu paper-icon-button').click();
    await page.locator('qo-app #menu paper-item[name="hypervisors"]').click();
    await page.locator('qo-hypervisors #refreshFab').click();
    for (const name of ['Scroll A', 'Scroll B']) {
      const header = page.locator('qo-hypervisor-item', {hasText: name}).locator('#cardHeader');
      await visible(header, name);
      await header.click();
    }
    await page.waitForTimeout(400); // the details finish unfolding
    const {width} = page.viewportSize();
    const add = page.locator('qo-hypervisors #addFab');
    const onScreen = async () => {
      const box = await add.boundingBox();
      const opacity = await page.locator('qo-hypervisors .fabs').evaluate((el) => getComputedStyle(el).opacity);
      return box.x + box.width <= width && opacity === '1';
    };
    const offScreen = async () => (await add.boundingBox()).x >= width;
    const scrollTop = () => page.evaluate(() =>
      document.querySelector('qo-app').shadowRoot.querySelector('#panel').scroller.scrollTop);
    // A turn of the wheel can leave the page where it is (a card's own scrolling text under the pointer
    // takes it, or it still belongs to the last scroll): like a user, turn again until the page is at its top.
    const wheelToTop = () => waitUntil('the page at its top', async () => {
      if ((await scrollTop()) === 0) return true;
      await page.mouse.wheel(0, -5000);
      return false;
    });
    await page.mouse.move(width / 2, 400);
    await wheelToTop(); // opening the cards scrolled them into view
    await waitUntil('the buttons at the top', onScreen);
    // A turn down may leave the page where it is too: turn again while the page is still at its top.
    await waitUntil('the buttons to slide away', async () => {
      if (await offScreen()) return true;
      if ((await scrollTop()) === 0) await page.mouse.wheel(0, 600);
      return false;
    });
    // The buttons go with the first step down; scrolling back less than the page went leaves it off the top.
    await waitUntil('the page to scroll down by more than 300 px', async () => (await scrollTop()) > 300);
    await screenshot(page, '13-narrow-scrolled');
    await page.mouse.wheel(0, -300);
    await page.waitForTimeout(600);
    assert.equal(await offScreen(), true, 'away until the top');
    await wheelToTop();
    await waitUntil('the buttons to come back', onScreen);
    assert.deepEqual(page.errors, []);
  });
});
