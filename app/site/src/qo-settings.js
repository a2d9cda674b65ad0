// qo-settings: the notification e-mail addresses; qo-email: one address row.
import '@polymer/iron-icons/iron-icons.js';
import '@polymer/iron-media-query/iron-media-query.js';
import '@polymer/paper-card/paper-card.js';
import '@polymer/paper-icon-button/paper-icon-button.js';
import '@polymer/paper-input/paper-input.js';
import '@polymer/paper-toolbar/paper-toolbar.js';
import '@polymer/polymer/lib/elements/dom-repeat.js';
import {Polymer} from '@polymer/polymer/lib/legacy/polymer-fn.js';
import {afterNextRender} from '@polymer/polymer/lib/utils/render-status.js';
import {html} from '@polymer/polymer/lib/utils/html-tag.js';
import {labelField} from './a11y.js';
import './qo-ajax.js';
import './qo-tr.js';
import './shared-styles.js';

const Qo = window.Qo;

const SAVE_DELAY_MS = 200;
const ADDRESS_PATTERN = /^.+@.+\..+$/;

Polymer({
  _template: html`
    <style include="qo-focus-styles">
      :host { display: block; padding: 0 16px; }
      paper-input { flex: 1; }
      .row { display: flex; align-items: center; }
      paper-icon-button { color: var(--secondary-text-color); }
    </style>
    <qo-ajax auto url="[[href]]" on-response="_loaded"></qo-ajax>
    <qo-ajax id="replace" method="[[doc._links.replace.method]]" url="[[doc._links.replace.href]]"
        body="[[doc]]" content-type="application/json" handle-as="text"></qo-ajax>
    <qo-ajax id="remover" method="[[doc._links.delete.method]]" url="[[doc._links.delete.href]]"
        handle-as="text" on-response="_deleted"></qo-ajax>
    <div class="row">
      <paper-input id="address" no-label-float placeholder="[[tr('settings.enter_an_email', ln)]]"
          value="{{doc.address}}" invalid="[[!_valid(doc.address)]]"
          error-message="[[tr('settings.email_invalid', ln)]]"></paper-input>
      <paper-icon-button icon="delete" title="Delete" on-click="_delete"></paper-icon-button>
    </div>
  `,

  is: 'qo-email',

  behaviors: [Qo.Localizable],

  properties: {
    href: String,
    doc: Object,
  },

  observers: ['_documentChanged(doc.*)', '_labelAddress(ln)'],

  attached() {
    afterNextRender(this, () => this._labelAddress(this.ln));
  },

  // A placeholder names nothing once the field holds text: the field carries the
  // same text as its name.
  _labelAddress(ln) {
    labelField(this.$.address, this.tr('settings.enter_an_email', ln));
  },

  _loaded(e) {
    if (e.detail.response) this.doc = e.detail.response;
  },

  _valid(address) {
    return ADDRESS_PATTERN.test(address || '');
  },

  // Saved whether valid or not: the row holds what was typed.
  _documentChanged() {
    if (!this.doc) return;
    this.debounce('save', () => this.$.replace.generateRequest(), SAVE_DELAY_MS);
  },

  _delete() {
    if (this.doc) this.$.remover.generateRequest();
  },

  _deleted() {
    this.fire('email-deleted');
  },
});

Polymer({
  _template: html`
    <style include="qo-focus-styles">
      :host { display: block; padding-bottom: 41px; }
      :host([wide]) .content { max-width: 700px; margin: 0 auto; padding: 30px; }
      paper-card {
        display: block;
        --paper-card-background-color: rgba(255, 255, 255, 0.92);
        border-radius: 4px;
        overflow: hidden;
      }
      paper-toolbar {
        --paper-toolbar-background: white;
        --paper-toolbar-color: var(--primary-color);
        --paper-toolbar-height: 56px;
        border-bottom: 1px solid var(--divider-color);
      }
      .card-title { @apply --paper-font-title; flex: 1; }
      .list { padding: 8px 0; }
      .description {
        max-width: 500px;
        padding: 20px;
        color: var(--secondary-text-color);
        @apply --paper-font-body1;
      }
    </style>
    <iron-media-query query="(min-width: 600px)" query-matches="{{wide}}"></iron-media-query>
    <qo-ajax auto url="/api" last-response="{{api}}"></qo-ajax>
    <qo-ajax id="list" auto url="[[_signedInUrl(signedIn, api._links.notificationEmails.href)]]" last-response="{{collection}}"></qo-ajax>
    <qo-ajax id="creator" method="[[collection._links.create.method]]" url="[[collection._links.create.href]]"
        content-type="application/json" handle-as="text" on-response="refresh"></qo-ajax>
    <div class="content">
      <paper-card elevation="4">
        <paper-toolbar>
          <div slot="top" class="card-title">[[tr('ui.heading.notif_emails', ln)]]</div>
          <paper-icon-button slot="top" id="add" icon="add" title="Add" on-click="_add"></paper-icon-button>
          <paper-icon-button slot="top" id="refresh" icon="refresh" title="Refresh" on-click="refresh"></paper-icon-button>
        </paper-toolbar>
        <div class="list">
          <template is="dom-repeat" items="[[collection._links.items]]">
            <qo-email href="[[item.href]]" on-email-deleted="refresh"></qo-email>
          </template>
        </div>
        <div class="description">[[tr('settings.email_description', ln)]]</div>
      </paper-card>
    </div>
  `,

  is: 'qo-settings',

  behaviors: [Qo.Localizable],

  properties: {
    wide: {type: Boolean, value: true, reflectToAttribute: true},
    signedIn: {type: Boolean, value: false},
    api: Object,
    collection: Object,
  },

  _signedInUrl(signedIn, href) {
    return signedIn ? href : undefined;
  },

  refresh() {
    if (this.$.list.url) this.$.list.generateRequest();
  },

  _add() {
    this.$.creator.body = {address: ''};
    this.$.creator.generateRequest();
  },
});
