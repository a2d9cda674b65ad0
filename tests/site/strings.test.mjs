// The text table the build generates: every language has every key, the
// pseudo-locale follows English without the hypervisor tooltips.
import assert from 'node:assert/strict';
import {readFileSync} from 'node:fs';
import {test} from 'node:test';
import vm from 'node:vm';

const file = process.env.SITE_STRINGS_JS;

function load() {
  assert.ok(file, 'SITE_STRINGS_JS must name the built strings.js');
  const sandbox = {};
  vm.runInNewContext(readFileSync(file, 'utf8') + '\nthis.table = STRING_RESOURCES;', sandbox);
  return sandbox.table;
}

const table = load();
const english = Object.keys(table.en);

test('languages in table order', () => {
  assert.deepEqual(Object.keys(table),
      ['de', 'es', 'zh-cn', 'en', 'ps', 'pt-br', 'pl', 'ko', 'fr', 'zh-tw', 'it', 'ja', 'cs', 'tr', 'pt']);
  assert.equal(english.length, 50);
});

test('every language has every key with a text', () => {
  const tooltips = english.filter((k) => k.startsWith('ui.tooltip.hv.'));
  assert.equal(tooltips.length, 6);
  for (const [code, texts] of Object.entries(table)) {
    const want = code === 'ps' ? english.filter((k) => !tooltips.includes(k)) : english;
    assert.deepEqual(Object.keys(texts).sort(), [...want].sort(), `keys of ${code}`);
    for (const [key, text] of Object.entries(texts)) {
      assert.ok(typeof text === 'string' && text.trim() !== '', `${code} ${key} has a text`);
    }
  }
});

test('translations and the pseudo-locale', () => {
  assert.equal(table.ps['login.login'], 'Lògìñ');
  for (const key of Object.keys(table.ps)) {
    assert.equal(table.ps[key].normalize('NFD').replace(/[\u0300-\u036f]/g, ''), table.en[key], key);
  }
  const confirmWords = {en: 'Yes', de: 'Ja', es: 'Sí', fr: 'Oui', pt: 'Sim', 'pt-br': 'Sim', pl: 'Tak', cs: 'Ano', tr: 'Evet'};
  for (const [code, word] of Object.entries(confirmWords)) {
    assert.equal(table[code]['expo.delete_confirm_text'], word, code);
  }
  // Each real language is translated, not a copy of English.
  for (const code of Object.keys(table).filter((c) => c !== 'en' && c !== 'ps')) {
    assert.notEqual(table[code]['login.first_time.what'], table.en['login.first_time.what'], code);
  }
});
