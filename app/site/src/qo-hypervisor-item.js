// qo-hypervisor-item: one hypervisor card (details, autosave, connection test,
// host listing, password and delete dialogs); qo-host: one listed host system.
import '@polymer/iron-collapse/iron-collapse.js';
import '@polymer/iron-flex-layout/iron-flex-layout.js';
import '@polymer/iron-icon/iron-icon.js';
import '@polymer/iron-icons/iron-icons.js';
import '@polymer/iron-media-query/iron-media-query.js';
import '@polymer/paper-button/paper-button.js';
import '@polymer/paper-card/paper-card.js';
import '@polymer/paper-checkbox/paper-checkbox.js';
import '@polymer/paper-dialog/paper-dialog.js';
import '@polymer/paper-icon-button/paper-icon-button.js';
import '@polymer/paper-input/paper-input.js';
import '@polymer/paper-input/paper-textarea.js';
import '@polymer/paper-progress/paper-progress.js';
import '@polymer/paper-radio-button/paper-radio-button.js';
import '@polymer/paper-radio-group/paper-radio-group.js';
import '@polymer/polymer/lib/elements/dom-repeat.js';
import {Polymer} from '@polymer/polymer/lib/legacy/polymer-fn.js';
import {afterNextRender} from '@polymer/polymer/lib/utils/render-status.js';
import {html} from '@polymer/polymer/lib/utils/html-tag.js';
import {labelField} from './a11y.js';
import './animations.js';
import './qo-ajax.js';
import './qo-tr.js';
import './shared-styles.js';

const Qo = window.Qo;

const SAVE_DELAY_MS = 200;
const REFRESH_DELAY_MS = 500;
const DELETE_FINISH_MS = 700;

Polymer({
  _template: html`
    <style>
      :host { display: block; padding: 10px; }
      .row { display: flex; justify-content: space-between; align-items: baseline; padding: 2px 0; }
      .label { color: var(--secondary-text-color); margin-right: 16px; }
      .value { text-align: right; word-break: break-all; }
    </style>
    <qo-ajax auto url="[[dataUrl]]" last-response="{{host}}"></qo-ajax>
    <div class="row"><span class="label">[[tr('ui.label.hypervisor_id', ln)]]</span><span class="value">[[host.ident]]</span></div>
    <div class="row"><span class="label">[[tr('hv.hostname', ln)]]</span><span class="value">[[host.name]]</span></div>
    <div class="row"><span class="label">[[tr('ui.label.socket_count', ln)]]</span><span class="value">[[host.num_sockets]]</span></div>
  `,

  is: 'qo-host',

  behaviors: [Qo.Localizable],

  properties: {
    dataUrl: String,
    host: Object,
  },
});

Polymer({
  _template: html`
    <style include="qo-shared-styles">
      :host { display: block; }
      paper-card {
        display: block;
        margin: 10px 0;
        --paper-card-background-color: rgba(255, 255, 255, 0.85);
        -webkit-backdrop-filter: blur(5px);
        backdrop-filter: blur(5px);
        border-radius: 4px;
      }
      :host([wide]) paper-card { margin: 10px; }
      .title-row {
        display: flex;
        align-items: center;
        padding: 8px 16px 8px 8px;
        cursor: pointer;
        user-select: none;
      }
      .title-row h3 {
        @apply --paper-font-title;
        margin: 0 0 0 8px;
        flex: 1;
        white-space: nowrap;
        overflow: hidden;
        text-overflow: ellipsis;
      }
      .title-row iron-icon.expand { color: var(--secondary-text-color); }
      .title-row iron-icon.warning { color: var(--paper-red-600); }
      .details { padding: 0 16px 16px; }
      .pair { display: flex; flex-direction: column; }
      :host([wide]) .pair { flex-direction: row; }
      :host([wide]) .pair .hostname { flex: 1; margin-right: 16px; }
      :host([wide]) .pair .port { width: 180px; }
      paper-checkbox { display: block; margin: 12px 0 4px; }
      paper-radio-group { display: block; padding: 8px 0 0; margin-left: -12px; }
      .status { display: flex; align-items: flex-end; }
      .status paper-textarea { flex: 1; }
      paper-progress { width: 100%; --paper-progress-active-color: var(--primary-color); }
      .hosts {
        margin-top: 8px;
        border-top: 1px solid var(--divider-color);
      }
      .hosts qo-host { border-bottom: 1px solid var(--divider-color); }
      .actions { display: flex; justify-content: flex-end; margin-top: 12px; }
      paper-button.danger { color: var(--paper-red-700); }
      [hidden] { display: none !important; }
    </style>

    <iron-media-query query="(min-width: 600px)" query-matches="{{wide}}"></iron-media-query>
    <qo-ajax id="loader" auto url="[[dataUrl]]" on-response="_loaded"></qo-ajax>
    <qo-ajax id="modify" method="[[doc._links.modify.method]]" url="[[doc._links.modify.href]]"
        body="[[doc]]" content-type="application/json" handle-as="text"></qo-ajax>
    <qo-ajax id="status" method="[[doc._links.refreshStatus.method]]"
        url="[[doc._links.refreshStatus.href]]" handle-as="text"
        on-response="_statusAnswered" on-error="_statusFailed"></qo-ajax>
    <qo-ajax id="listing" method="[[doc._links.refreshHostListing.method]]"
        url="[[doc._links.refreshHostListing.href]]" handle-as="text"
        on-response="_listingAnswered"></qo-ajax>
    <qo-ajax id="hosts" auto url="[[doc._links.hostSystems.href]]" last-response="{{hosts}}"></qo-ajax>
    <qo-ajax id="remover" method="[[doc._links.delete.method]]" url="[[doc._links.delete.href]]"
        handle-as="text" on-response="_deleted"></qo-ajax>

    <iron-collapse id="whole" opened>
      <paper-card elevation="3">
        <div id="cardHeader" class="title-row" role="button" tabindex="0" aria-expanded$="[[_ariaBool(expanded)]]"
            on-click="_toggle" on-keydown="_headerKey">
          <iron-icon class="expand" icon="[[_expandIcon(expanded)]]"></iron-icon>
          <h3>[[doc.name]]</h3>
          <iron-icon class="warning" icon="warning" hidden$="[[_okay(doc.lastStatus)]]"></iron-icon>
        </div>
        <iron-collapse opened="[[expanded]]">
          <div class="details">
            <div class="pair">
              <paper-input class="hostname" label="[[tr('hv.hostname', ln)]]" value="{{doc.hostname}}"></paper-input>
              <paper-input class="port" id="port" type="number" step="1" min="0" max="65000"
                  label="[[tr('hv.port', ln)]]" value="[[doc.port]]" on-value-changed="_portEdited"></paper-input>
            </div>
            <paper-checkbox checked="{{doc.secureConnection}}">[[tr('ui.check.use_https', ln)]]</paper-checkbox>
            <paper-input label="[[tr('hv.username', ln)]]" value="{{doc.username}}"></paper-input>
            <paper-radio-group selected="{{doc.type}}">
              <paper-radio-button name="vmware">[[tr('hv.type.vmware', ln)]]</paper-radio-button>
              <paper-radio-button name="hyperv">[[tr('hv.type.hyperv', ln)]]</paper-radio-button>
            </paper-radio-group>
            <div class="status">
              <paper-textarea id="statusText" readonly label="[[tr('hv.last_status_update', ln)]]"
                  value="[[_statusText(doc.lastStatus, ln)]]"
                  invalid="[[!_okay(doc.lastStatus)]]"></paper-textarea>
              <paper-icon-button id="refresh" icon="refresh" title="Refresh" on-click="refreshStatus"></paper-icon-button>
            </div>
            <paper-progress indeterminate="[[_testing]]" hidden$="[[!_testing]]"
                aria-label$="[[tr('hv.last_status_update', ln)]]"></paper-progress>
            <div class="hosts">
              <template is="dom-repeat" items="[[hosts._links.items]]">
                <qo-host data-url="[[item.href]]"></qo-host>
              </template>
            </div>
            <div class="actions">
              <paper-button id="changePassword" on-click="_openPassword">[[tr('ui.button.change_password', ln)]]</paper-button>
              <paper-button id="delete" class="danger" on-click="_openDelete">[[tr('ui.button.delete', ln)]]</paper-button>
            </div>
          </div>
        </iron-collapse>
      </paper-card>
    </iron-collapse>

    <paper-dialog id="passwordDialog" with-backdrop restore-focus-on-close aria-labelledby="passwordHeading"
        entry-animation="glide-in-animation" exit-animation="glide-out-animation">
      <h2 id="passwordHeading">[[tr('ui.heading.set_new_password', ln)]]</h2>
      <paper-input id="newPassword" type="password" label="[[tr('login.password.password', ln)]]"
          error-message="[[tr('general.field_required', ln)]]"
          required auto-validate autofocus submitter value="{{_newPassword}}"></paper-input>
      <paper-input id="confirmPassword" type="password" submitter label="[[tr('login.password.confirm', ln)]]"
          error-message="[[tr('login.password.doesnt_match', ln)]]"
          invalid="[[_differ(_newPassword, _confirmPassword)]]" value="{{_confirmPassword}}"></paper-input>
      <div class="buttons">
        <paper-button dialog-dismiss>[[tr('general.cancel', ln)]]</paper-button>
        <paper-button id="setPassword" class="primary" raised submit-target disabled="[[!_canSetPassword(_newPassword, _confirmPassword)]]"
            on-click="_setPassword">[[tr('general.submit', ln)]]</paper-button>
      </div>
    </paper-dialog>

    <paper-dialog id="deleteDialog" with-backdrop restore-focus-on-close aria-labelledby="deleteHeading"
        entry-animation="glide-in-animation" exit-animation="glide-out-animation">
      <h2 id="deleteHeading">[[tr('ui.heading.are_you_sure', ln)]]</h2>
      <p>[[tr('expo.delete_hypervisor_warning', ln)]]</p>
      <p>[[tr('expo.delete_confirm_instructions', ln)]]</p>
      <paper-input id="confirmWord" value="{{_confirmWord}}" no-label-float autofocus submitter></paper-input>
      <div class="buttons">
        <paper-button dialog-dismiss>[[tr('general.cancel', ln)]]</paper-button>
        <paper-button id="confirmDelete" class="danger" submit-target disabled="[[!_deleteConfirmed(_confirmWord, ln)]]"
            on-click="_delete">[[tr('general.delete', ln)]]</paper-button>
      </div>
    </paper-dialog>
  `,

  is: 'qo-hypervisor-item',

  behaviors: [Qo.Localizable, Qo.Submittable],

  properties: {
    dataUrl: String,
    doc: Object,
    hosts: Object,
    expanded: {type: Boolean, value: false},
    wide: {type: Boolean, reflectToAttribute: true},
    _testing: {type: Boolean, value: false},
    _newPassword: {type: String, value: ''},
    _confirmPassword: {type: String, value: ''},
    _confirmWord: {type: String, value: ''},
  },

  observers: [
    '_documentChanged(doc.*)',
    '_connectionChanged(doc.hostname, doc.port, doc.username, doc.type, doc.secureConnection)',
    '_labelFields(ln)',
  ],

  _loaded(e) {
    const doc = e.detail.response;
    if (!doc) return;
    if (!this.doc || this.doc.id !== doc.id) {
      // A reused card that shows another hypervisor appears at once.
      this.$.whole.noAnimation = true;
      this.$.whole.opened = true;
      this.$.whole.noAnimation = false;
    }
    this.doc = doc;
  },

  _documentChanged() {
    if (!this.doc) return;
    this.debounce('save', () => this.$.modify.generateRequest(), SAVE_DELAY_MS);
  },

  _connectionChanged() {
    if (!this.doc) return;
    this._scheduleSaveAndTest();
  },

  _scheduleSaveAndTest() {
    this.debounce('save', () => this.$.modify.generateRequest(), SAVE_DELAY_MS);
    this.debounce('test', () => this.refreshStatus(), REFRESH_DELAY_MS);
  },

  // Number inputs deliver text: only a real edit replaces the stored port.
  _portEdited(e) {
    if (!this.doc) return;
    const value = e.detail.value;
    if (value === undefined || value === null || String(this.doc.port) === String(value)) return;
    this.set('doc.port', value);
  },

  refreshStatus() {
    if (!this.doc || !this.doc._links) return;
    this._testing = true;
    this.$.status.generateRequest();
    this.$.listing.generateRequest();
  },

  _statusAnswered(e) {
    this._testing = false;
    this.set('doc.lastStatus', e.detail.response);
  },

  _statusFailed() {
    this._testing = false;
  },

  _listingAnswered() {
    if (this.$.hosts.url) this.$.hosts.generateRequest();
  },

  _okay(status) {
    return status === undefined || status === null || status === '' || status === 'Okay';
  },

  _statusText(status, ln) {
    if (status === undefined || status === null || status === '') {
      return 'Unknown. Press "Refresh" to check the status.';
    }
    if (status === 'Okay') return this.tr('okay', ln);
    return status;
  },

  _expandIcon(expanded) {
    return expanded ? 'expand-less' : 'expand-more';
  },

  _toggle() {
    this.expanded = !this.expanded;
  },

  // The header is a button to the keyboard as well: Enter and Space open and close the card.
  _headerKey(e) {
    if (e.key !== 'Enter' && e.key !== ' ') return;
    e.preventDefault();
    if (!e.repeat) this._toggle();
  },

  _ariaBool(value) {
    return value ? 'true' : 'false';
  },

  // The fields exist once the card has rendered; later the language renames them.
  attached() {
    afterNextRender(this, () => this._labelFields(this.ln));
  },

  // Fields whose visible text cannot name them: the status text area (its label
  // is in another shadow root) and the delete word (it has no label).
  _labelFields(ln) {
    labelField(this.$.statusText, this.tr('hv.last_status_update', ln));
    labelField(this.$.confirmWord, this.tr('expo.delete_confirm_instructions', ln));
  },

  _differ(a, b) {
    return (a || '') !== (b || '');
  },

  _canSetPassword(a, b) {
    return !!a && a === b;
  },

  _openPassword() {
    this._newPassword = '';
    this._confirmPassword = '';
    this.$.passwordDialog.open();
  },

  _setPassword() {
    if (!this._canSetPassword(this._newPassword, this._confirmPassword)) return;
    this.set('doc.password', this._newPassword);
    this.$.modify.generateRequest();
    this.$.passwordDialog.close();
    this._scheduleSaveAndTest();
  },

  _deleteConfirmed(word, ln) {
    return word === this.tr('expo.delete_confirm_text', ln);
  },

  _openDelete() {
    this.$.deleteDialog.open();
  },

  _delete() {
    if (!this._deleteConfirmed(this._confirmWord, this.ln)) return;
    this.$.remover.generateRequest();
    this.$.deleteDialog.close();
  },

  _deleted() {
    this.$.whole.opened = false;
    this._confirmWord = '';
    this.async(() => this.fire('delete-finished'), DELETE_FINISH_MS);
  },
});
