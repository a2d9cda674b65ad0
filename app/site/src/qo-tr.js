// Localisation: the language controller, the Localizable and Submittable
// behaviours and the language menu. The text table comes from strings.js.
import '@polymer/iron-icons/iron-icons.js';
import '@polymer/paper-icon-button/paper-icon-button.js';
import '@polymer/paper-item/paper-item.js';
import '@polymer/paper-listbox/paper-listbox.js';
import '@polymer/paper-menu-button/paper-menu-button.js';
import {Polymer} from '@polymer/polymer/lib/legacy/polymer-fn.js';
import {html} from '@polymer/polymer/lib/utils/html-tag.js';
import './qo-ajax.js';
import './qo-meta.js';
import './shared-styles.js';

const Qo = window.Qo = window.Qo || {};

function table(ln) {
  const all = window.STRING_RESOURCES || {};
  return Object.prototype.hasOwnProperty.call(all, ln) ? all[ln] : undefined;
}

function has(t, key) {
  return t !== undefined && Object.prototype.hasOwnProperty.call(t, key);
}

// Looks a text up; a missing language or key falls back to English, then to the key.
// A language without a table (a browser set to "zh" or "ru") is expected and
// shows English without a word; a key missing from a table is a fault.
export function translate(key, ln) {
  const language = ln || 'en';
  const wanted = table(language);
  if (has(wanted, key)) return wanted[key];
  const english = table('en');
  if (has(english, key)) {
    if (wanted !== undefined) console.error('String', key, 'not found for', language, '- falling back to English');
    return english[key];
  }
  console.error('String', key, 'not found');
  return key;
}

// The page's language tag for a language code: the language whose texts are
// shown, so English for a language without a table.
export function languageTag(ln) {
  if (!ln || ln === 'ps' || table(ln) === undefined) return 'en';
  const [lang, region] = ln.split('-');
  return region ? lang + '-' + region.toUpperCase() : lang;
}

Qo.LanguageControllerType = Polymer({
  _template: html`
    <qo-meta key="currentLanguage" value="{{language}}"></qo-meta>
    <qo-ajax id="echo" url="/echoLanguage" handle-as="text" on-response="_echoed"></qo-ajax>
  `,

  is: 'qo-language-controller',

  properties: {
    language: {type: String, value: null, observer: '_languageChanged'},
  },

  created() {
    this._elements = [];
  },

  // Asked once: a repeated echo (say, when the password changes) would undo
  // the language the user picked.
  ready() {
    this.$.echo.generateRequest();
  },

  _echoed(e) {
    const code = e.detail.response;
    if (typeof code === 'string' && code && !this.language) this.language = code;
  },

  _languageChanged(language) {
    if (language === null || language === undefined) return;
    console.log('Language set to', language);
    document.documentElement.lang = languageTag(language);
    for (const el of this._elements) el.ln = language;
  },

  registerElement(el) {
    if (this._elements.indexOf(el) < 0) this._elements.push(el);
    if (this.language) el.ln = this.language;
  },

  unregisterElement(el) {
    const i = this._elements.indexOf(el);
    if (i >= 0) this._elements.splice(i, 1);
  },
});

Qo.Localizable = {
  properties: {
    ln: {type: String, value: () => (Qo.languageController && Qo.languageController.language) || ''},
  },

  attached() {
    Qo.languageController.registerElement(this);
  },

  detached() {
    Qo.languageController.unregisterElement(this);
  },

  // `vars` is accepted for call-site symmetry; no text takes parameters.
  tr(key, ln, vars) {
    return translate(key, ln);
  },
};

const RIPPLE_DELAY_MS = 200;

// The submit-target that Enter in a field presses: the nearest one around the
// field, so that each dialog of an element submits its own form.
function submitTargetFor(field, root) {
  for (let scope = field.parentNode; scope && scope !== root; scope = scope.parentNode) {
    const target = scope.querySelector && scope.querySelector('[submit-target]');
    if (target) return target;
  }
  return root.querySelector('[submit-target]');
}

// Enter in a field marked `submitter` presses the element's `submit-target`.
Qo.Submittable = {
  attached() {
    this._submittableHook();
  },

  _submittableHook() {
    const root = this.shadowRoot || this;
    for (const field of root.querySelectorAll('[submitter]')) {
      if (field._qoSubmitter) continue;
      field._qoSubmitter = true;
      field.addEventListener('keydown', (e) => {
        // Enter that ends an input method's composition (Japanese, Chinese, Korean) is not a submit.
        if (e.keyCode !== 13 || e.isComposing) return;
        const target = submitTargetFor(field, root);
        if (!target || target.disabled) return;
        if (typeof target.getRipple === 'function') {
          target.getRipple().simulatedRipple();
          setTimeout(() => target.click(), RIPPLE_DELAY_MS);
        } else {
          target.click();
        }
      });
    }
  },
};

// Menu entries: language code and the name the language gives itself.
const LANGUAGES = [
  ['cs', 'Čeština'], ['de', 'Deutsch'], ['en', 'English'], ['es', 'Español'],
  ['fr', 'Français'], ['it', 'Italiano'], ['ja', '日本語'], ['ko', '한국어'],
  ['pl', 'Polski'], ['pt-br', 'português (Brasil)'], ['pt', 'português (Portugal)'],
  ['tr', 'Türkçe'], ['zh-cn', '中文(简体)'], ['zh-tw', '中文(繁體)'],
];

Polymer({
  _template: html`
    <style include="qo-focus-styles">
      :host { display: inline-block; }
      paper-listbox { max-height: 60vh; }
      paper-item { cursor: pointer; min-height: 40px; white-space: nowrap; }
    </style>
    <qo-meta key="currentLanguage" value="{{language}}"></qo-meta>
    <paper-menu-button horizontal-align="right" vertical-offset="40">
      <paper-icon-button icon="language" slot="dropdown-trigger" alt="Language"></paper-icon-button>
      <paper-listbox slot="dropdown-content" attr-for-selected="language" selected="{{language}}">
        <template is="dom-repeat" items="[[languages]]">
          <paper-item language$="[[item.0]]">[[item.1]]</paper-item>
        </template>
      </paper-listbox>
    </paper-menu-button>
  `,

  is: 'qo-language-selector',

  properties: {
    language: {type: String, notify: true},
    languages: {type: Array, value: () => LANGUAGES},
  },
});

// The one controller, created as soon as this module runs. It needs to be in
// the document for its template (shared value, language echo) to come alive.
Qo.languageController = document.createElement('qo-language-controller');
Qo.languageController.hidden = true;
(document.body || document.documentElement).appendChild(Qo.languageController);
