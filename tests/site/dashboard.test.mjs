// The dashboard in headless Chromium against the real service on a fresh
// database. The steps build on each other: set-up, login, hypervisors,
// addresses, languages, narrow layout.
import assert from 'node:assert/strict';
import {after, before, describe, test} from 'node:test';
import {api, closedPort, launchBrowser, openPage, screenshot, startService, startVsphereSimulator,
  waitUntil} from './harness.mjs';

const PASSWORD = 'c0rrect horse';

let service;
let simulator;
let browser;
let page;
// The authorization header of every entity request made after the right password was typed.
const entityAuth = [];

async function visible(locator, what, timeoutMs = 10000) {
  await locator.waitFor({state: 'visible', timeout: timeoutMs}).catch((e) => {
    throw new Error(`${what} not visible: ${e.message}`);
  });
}

async function hidden(locator, what) {
  await locator.waitFor({state: 'hidden', timeout: 10000}).catch((e) => {
    throw new Error(`${what} still visible: ${e.message}`);
  });
}

const isDisabled = (locator) => locator.evaluate((el) => !!el.disabled);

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
    const firstTime = page.locator('qo-login #firstTime');
    await visible(firstTime, 'first-time dialog');
    await page.waitForTimeout(2700); // let the loading screen finish for the picture
    await screenshot(page, '01-first-time');

    const submit = page.locator('qo-login #setupButton');
    assert.equal(await isDisabled(submit), true, 'empty passwords cannot be submitted');
    await page.locator('qo-login #newPassword input').fill(PASSWORD);
    await page.locator('qo-login #confirmPassword input').fill(PASSWORD + 'x');
    assert.equal(await isDisabled(submit), true, 'different passwords cannot be submitted');
    await visible(page.getByText('The passwords do not match'), 'mismatch message');
    await page.locator('qo-login #confirmPassword input').fill(PASSWORD);
    assert.equal(await isDisabled(submit), false);
    await submit.click();

    await hidden(firstTime, 'first-time dialog');
    assert.equal((await api('/api/login', PASSWORD)).text, 'ok', 'the service took the typed password');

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

    page.on('request', (r) => {
      if (/\/api\/(hypervisors|hostSystems|notificationEmails)/.test(r.url())) {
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
    await waitUntil('hosts listed', async () => (await card.locator('qo-host').count()) > 0, 20000);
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
    await card.locator('#changePassword').click();
    await visible(card.locator('#passwordDialog'), 'password dialog');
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
    await card.locator('#delete').click();
    const dialog = card.locator('#deleteDialog');
    await visible(dialog, 'delete dialog');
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
  });

  test('languages: the browser\'s, then German from the menu, kept after login; delete needs "Ja"', async () => {
    assert.deepEqual(page.errors, []);
    await page.context().close();
    const pickIn = async (dialog, label) => {
      await dialog.locator('qo-language-selector paper-icon-button').click();
      await dialog.locator('qo-language-selector paper-item', {hasText: label}).click();
    };

    // Brazilian Portuguese arrives as "pt"; a German browser gets German.
    for (const [locale, heading] of [['pt-BR', 'Iniciar sessão'], ['de-DE', 'Anmelden']]) {
      const p = await openPage(browser, {locale});
      await visible(p.locator('qo-login #login h2').getByText(heading), `${locale} login heading`);
      await p.context().close();
    }

    page = await openPage(browser, {locale: 'en-US'});
    const login = page.locator('qo-login #login');
    await visible(login.locator('h2').getByText('Login'), 'English heading');
    await pickIn(login, 'Deutsch');
    await visible(login.locator('h2').getByText('Anmelden'), 'German heading from the menu');
    await logIn(page, PASSWORD);
    await visible(page.getByText('Hypervisoren').first(), 'German tab');
    await page.waitForTimeout(500);
    assert.equal(await page.getByText('Hypervisoren').first().isVisible(), true, 'the choice outlives the login');

    const card = page.locator('qo-hypervisor-item').first();
    await visible(card.getByText('Lab vCenter'), 'card after reload');
    await card.locator('#cardHeader').click();
    await card.locator('#delete').click();
    const dialog = card.locator('#deleteDialog');
    await visible(dialog.getByText('Sind Sie sicher?'), 'German delete heading');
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
});
