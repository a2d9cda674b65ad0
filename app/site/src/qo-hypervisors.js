// qo-hypervisors: the list of registered hypervisors and the create dialog.
import '@polymer/iron-flex-layout/iron-flex-layout.js';
import '@polymer/iron-icons/iron-icons.js';
import '@polymer/paper-button/paper-button.js';
import '@polymer/paper-checkbox/paper-checkbox.js';
import '@polymer/paper-dialog/paper-dialog.js';
import '@polymer/paper-fab/paper-fab.js';
import '@polymer/paper-input/paper-input.js';
import '@polymer/paper-radio-button/paper-radio-button.js';
import '@polymer/paper-radio-group/paper-radio-group.js';
import '@polymer/paper-spinner/paper-spinner.js';
import '@polymer/paper-tooltip/paper-tooltip.js';
import '@polymer/polymer/lib/elements/dom-repeat.js';
import {Polymer} from '@polymer/polymer/lib/legacy/polymer-fn.js';
import {html} from '@polymer/polymer/lib/utils/html-tag.js';
import './animations.js';
import './qo-ajax.js';
import './qo-hypervisor-item.js';
import './qo-tr.js';
import './shared-styles.js';

const Qo = window.Qo;

function blankForm() {
  return {secureConnection: true, port: 0, type: 'vmware'};
}

Polymer({
  _template: html`
    <style include="qo-shared-styles">
      :host {
        display: block;
        position: relative;
        min-height: calc(100vh - 105px);
      }
      .column {
        max-width: 700px;
        margin: 0 auto;
        padding-top: 8px;
      }
      .spacer { height: 41px; }
      .empty {
        position: absolute;
        top: 0; left: 0; right: 0; bottom: 41px;
        display: flex;
        align-items: center;
        justify-content: center;
        text-align: center;
        padding: 24px;
        @apply --paper-font-subhead;
        color: var(--secondary-text-color);
      }
      .empty span {
        background: rgba(255, 255, 255, 0.75);
        border-radius: 24px;
        padding: 12px 24px;
      }
      .fabs {
        position: fixed;
        right: 24px;
        bottom: 64px;
        display: flex;
        flex-direction: column;
        align-items: center;
        transition: transform 500ms ease-in-out, opacity 500ms ease-in-out;
        z-index: 2;
      }
      .fabs.away {
        transform: translateX(120px);
        opacity: 0;
        pointer-events: none;
      }
      /* Keyboard focus brings the buttons back: focus on a hidden control is lost to the eye. */
      .fabs.away:focus-within { transform: none; opacity: 1; }
      .fabs paper-fab {
        margin-top: 16px;
        --paper-fab-background: var(--accent-color);
        --paper-fab-keyboard-focus-background: var(--dark-primary-color);
      }
      .fabs paper-fab[mini] { --paper-fab-background: white; --paper-fab-keyboard-focus-background: white; color: var(--primary-color); }
      .veil {
        position: fixed;
        top: 0; left: 0; right: 0; bottom: 0;
        background: rgba(100, 100, 100, 0.4);
        display: flex;
        align-items: center;
        justify-content: center;
        z-index: 3;
      }
      /* The tallest dialog: its content scrolls on a short screen. */
      #create { width: 460px; overflow-y: auto; }
      .field { position: relative; }
      paper-radio-group { display: block; padding: 8px 0 4px; }
      paper-checkbox { display: block; margin: 16px 0 4px; }
      /* A tooltip may reach into the dialog's side padding, and sits right on
         its field's input line (see _tipOffset): two lines of it fit between
         the heading, or the field above, and the input. It hides the label it
         lies on rather than mixing with it. */
      paper-tooltip {
        width: max-content;
        max-width: calc(100% + 40px);
        --paper-tooltip-opacity: 1;
        --paper-tooltip: { font-size: 12px; line-height: 1.3; padding: 6px 8px; };
      }
      #wait { text-align: center; padding: 8px 24px 20px; }
      #wait paper-spinner { margin-top: 16px; }
      .error-text { white-space: pre-wrap; word-break: break-word; color: var(--primary-text-color); }
      [hidden] { display: none !important; }
    </style>

    <qo-ajax auto url="/api" last-response="{{api}}"></qo-ajax>
    <qo-ajax id="list" auto url="[[_signedInUrl(signedIn, api._links.hypervisors.href)]]"
        last-response="{{collection}}" loading="{{_listing}}"></qo-ajax>
    <qo-ajax id="creator" method="[[collection._links.create.method]]"
        url="[[collection._links.create.href]]" content-type="application/json"
        handle-as="text" loading="{{_creating}}"
        on-response="_created" on-error="_createFailed"></qo-ajax>

    <div class="column">
      <template is="dom-repeat" items="[[collection._links.items]]">
        <qo-hypervisor-item data-url="[[item.href]]" on-delete-finished="refresh"></qo-hypervisor-item>
      </template>
      <div class="spacer"></div>
    </div>
    <div class="empty" hidden$="[[!_isEmpty(collection)]]"><span>[[tr('hv.no_hypervisors', ln)]]</span></div>

    <div class$="fabs [[_fabClass(showFab)]]">
      <paper-fab mini id="refreshFab" icon="refresh" title="Refresh" on-click="refresh"></paper-fab>
      <paper-fab id="addFab" icon="add" title="Add" on-click="_openCreate"></paper-fab>
    </div>

    <div class="veil" hidden$="[[!_busy(_listing, _creating)]]"><paper-spinner active="[[_busy(_listing, _creating)]]"></paper-spinner></div>

    <paper-dialog id="create" with-backdrop restore-focus-on-close aria-labelledby="createHeading"
        entry-animation="glide-in-animation" exit-animation="glide-out-animation">
      <h2 id="createHeading">[[tr('ui.heading.create_hypervisor', ln)]]</h2>
      <div class="field">
        <paper-input id="name" required auto-validate submitter label="[[tr('ui.label.host_name', ln)]]"
            error-message="[[tr('general.field_required', ln)]]" value="[[form.name]]" on-value-changed="_typed"
            invalid="{{_invalid.name}}"></paper-input>
        <paper-tooltip for="name" position="top" offset="[[_tipOffset]]">[[tr('ui.tooltip.hv.name', ln)]]</paper-tooltip>
      </div>
      <div class="field">
        <paper-input id="hostname" required auto-validate submitter label="[[tr('hv.hostname', ln)]]"
            error-message="[[tr('general.field_required', ln)]]" value="[[form.hostname]]" on-value-changed="_typed"
            invalid="{{_invalid.hostname}}"></paper-input>
        <paper-tooltip for="hostname" position="top" offset="[[_tipOffset]]">[[tr('ui.tooltip.hv.host', ln)]]</paper-tooltip>
      </div>
      <div class="field">
        <paper-input id="port" type="number" min="0" required auto-validate submitter label="[[tr('hv.port', ln)]]"
            error-message="[[_portError(_portMissing, ln)]]" value="[[form.port]]" on-value-changed="_typed"
            on-input="_portInput" invalid="{{_invalid.port}}"></paper-input>
        <paper-tooltip for="port" position="top" offset="[[_tipOffset]]">[[tr('ui.tooltip.hv.port', ln)]]</paper-tooltip>
      </div>
      <paper-checkbox checked="{{form.secureConnection}}">[[tr('ui.check.use_https', ln)]]</paper-checkbox>
      <div class="field">
        <paper-radio-group id="type" selected="{{form.type}}">
          <paper-radio-button name="vmware">[[tr('hv.type.vmware', ln)]]</paper-radio-button>
          <paper-radio-button name="hyperv">[[tr('hv.type.hyperv', ln)]]</paper-radio-button>
        </paper-radio-group>
        <paper-tooltip for="type" position="top" offset="[[_tipOffset]]">[[tr('ui.tooltip.hv.product', ln)]]</paper-tooltip>
      </div>
      <div class="field">
        <paper-input id="username" required auto-validate submitter label="[[tr('hv.username', ln)]]"
            error-message="[[tr('general.field_required', ln)]]" value="[[form.username]]" on-value-changed="_typed"
            invalid="{{_invalid.username}}"></paper-input>
        <paper-tooltip for="username" position="top" offset="[[_tipOffset]]">[[tr('ui.tooltip.hv.username', ln)]]</paper-tooltip>
      </div>
      <div class="field">
        <paper-input id="password" type="password" required auto-validate submitter label="[[tr('hv.password', ln)]]"
            error-message="[[tr('general.field_required', ln)]]" value="[[form.password]]" on-value-changed="_typed"
            invalid="{{_invalid.password}}"></paper-input>
        <paper-tooltip for="password" position="top" offset="[[_tipOffset]]">[[tr('ui.tooltip.hv.password', ln)]]</paper-tooltip>
      </div>
      <div class="buttons">
        <paper-button dialog-dismiss>[[tr('general.cancel', ln)]]</paper-button>
        <paper-button id="submit" class="primary" raised submit-target on-click="_submitCreate"
            disabled="[[_anyInvalid(_invalid.*)]]">[[tr('general.submit', ln)]]</paper-button>
      </div>
    </paper-dialog>

    <paper-dialog id="wait" modal aria-label$="[[tr('general.please_wait', ln)]]">
      <paper-spinner active="[[_creating]]"></paper-spinner>
      <p>[[tr('general.please_wait', ln)]]</p>
    </paper-dialog>

    <paper-dialog id="error" with-backdrop aria-labelledby="errorHeading"
        entry-animation="glide-in-animation" exit-animation="glide-out-animation">
      <h2 id="errorHeading">[[tr('general.an_error_occurred', ln)]]</h2>
      <p class="error-text">[[_errorText]]</p>
      <div class="buttons">
        <paper-button dialog-confirm autofocus>[[tr('general.close', ln)]]</paper-button>
      </div>
    </paper-dialog>
  `,

  is: 'qo-hypervisors',

  behaviors: [Qo.Localizable, Qo.Submittable],

  properties: {
    showFab: {type: Boolean, value: true},
    signedIn: {type: Boolean, value: false},
    api: Object,
    collection: Object,
    form: {type: Object, value: blankForm},
    _invalid: {type: Object, value: () => ({})},
    _listing: Boolean,
    _creating: Boolean,
    _errorText: String,
    _portMissing: {type: Boolean, value: false},
    // A tooltip's bottom edge sits on its field's input line (28 px below the
    // top of the field, under the floating label), over the field's own label:
    // it covers neither the heading nor the field above.
    _tipOffset: {type: Number, value: -28},
  },

  _signedInUrl(signedIn, href) {
    return signedIn ? href : undefined;
  },

  _isEmpty(collection) {
    return !!collection && !!collection._links &&
        Array.isArray(collection._links.items) && collection._links.items.length === 0;
  },

  _fabClass(showFab) {
    return showFab ? '' : 'away';
  },

  _busy(listing, creating) {
    return !!(listing || creating);
  },

  _anyInvalid() {
    const invalid = this._invalid || {};
    return ['name', 'hostname', 'port', 'username', 'password'].some((k) => invalid[k]);
  },

  // The form gains a member only once something is typed into its field, so an
  // untouched field is left out of the request; an untouched port stays a number.
  _typed(e) {
    const field = e.currentTarget.id;
    const value = e.detail.value;
    const form = this.form;
    if (!form) return;
    const present = Object.prototype.hasOwnProperty.call(form, field);
    if (!present && (value === '' || value === undefined || value === null)) return;
    if (present && String(form[field]) === String(value)) return;
    this.set(['form', field], value);
  },

  // An empty port is a missing value; a negative one or one that is not a
  // number is a wrong value, which the hint about port 0 answers.
  _portInput() {
    const field = this.$.port.inputElement.inputElement;
    this._portMissing = !!field && field.validity.valueMissing && !field.validity.badInput;
  },

  _portError(missing, ln) {
    return this.tr(missing ? 'general.field_required' : 'hv.port_hint', ln);
  },

  refresh() {
    if (this.$.list.url) this.$.list.generateRequest();
  },

  _openCreate() {
    this.$.create.open();
  },

  _submitCreate() {
    if (this._anyInvalid()) return;
    this.$.creator.body = this.form;
    this.$.creator.generateRequest();
    this.$.wait.open();
  },

  _created() {
    this.$.wait.close();
    this.$.create.close();
    this._resetForm();
    this.refresh();
  },

  _createFailed(e) {
    this.$.wait.close();
    this.set('form.password', '');
    this.$.password.invalid = false;
    this.$.create.close();
    const request = e.detail && e.detail.request;
    const xhr = request && request.xhr;
    this._errorText = (xhr && xhr.responseText) || (e.detail.error && e.detail.error.message) || '';
    this.$.error.open();
  },

  _resetForm() {
    this.form = blankForm();
    for (const id of ['name', 'hostname', 'port', 'username', 'password']) this.$[id].invalid = false;
    this._invalid = {};
  },
});
