// qo-login: the first-time and login dialogs in front of the dashboard.
import '@polymer/paper-button/paper-button.js';
import '@polymer/paper-dialog/paper-dialog.js';
import '@polymer/paper-input/paper-input.js';
import {Polymer} from '@polymer/polymer/lib/legacy/polymer-fn.js';
import {html} from '@polymer/polymer/lib/utils/html-tag.js';
import './animations.js';
import './qo-ajax.js';
import './qo-meta.js';
import './qo-tr.js';
import './shared-styles.js';

const Qo = window.Qo;

Polymer({
  _template: html`
    <style include="qo-shared-styles">
      :host { display: block; }
      paper-dialog { width: 400px; }
      .what { margin-top: 0; }
    </style>
    <qo-meta key="qo/auth" value="{{auth}}"></qo-meta>
    <qo-ajax auto url="/api" last-response="{{api}}"></qo-ajax>
    <qo-ajax id="status" auto url="[[api._links.loginStatus.href]]" handle-as="text"
        on-response="_statusAnswered" on-error="_statusFailed"></qo-ajax>
    <qo-ajax id="setup" method="[[api._links.setupLogin.method]]"
        url="[[api._links.setupLogin.href]]" handle-as="text"
        on-response="_setupAnswered"></qo-ajax>

    <paper-dialog id="firstTime" modal aria-labelledby="firstTimeHeading"
        entry-animation="glide-in-animation" exit-animation="glide-out-animation">
      <h2><span class="grow" id="firstTimeHeading">[[tr('login.first_time.header', ln)]]</span><qo-language-selector></qo-language-selector></h2>
      <p class="what">[[tr('login.first_time.what', ln)]]</p>
      <paper-input id="newPassword" type="password" required auto-validate autofocus submitter
          label="[[tr('login.password.password', ln)]]"
          error-message="[[tr('general.field_required', ln)]]"
          value="{{_newPassword}}"></paper-input>
      <paper-input id="confirmPassword" type="password" submitter
          label="[[tr('login.password.confirm', ln)]]"
          error-message="[[tr('login.password.doesnt_match', ln)]]"
          invalid="[[_differ(_newPassword, _confirmPassword)]]"
          value="{{_confirmPassword}}"></paper-input>
      <div class="buttons">
        <paper-button id="setupButton" class="primary" raised submit-target
            disabled="[[!_canSetUp(_newPassword, _confirmPassword)]]"
            on-click="_submitSetup">[[tr('general.submit', ln)]]</paper-button>
      </div>
    </paper-dialog>

    <paper-dialog id="login" modal aria-labelledby="loginHeading"
        entry-animation="glide-in-animation" exit-animation="glide-out-animation">
      <h2><span class="grow" id="loginHeading">[[tr('login.login', ln)]]</span><qo-language-selector></qo-language-selector></h2>
      <paper-input id="password" type="password" required submitter autofocus
          label="[[tr('login.password.password', ln)]]"
          error-message="[[_loginError]]"
          value="{{_password}}"></paper-input>
      <div class="buttons">
        <paper-button id="loginButton" class="primary" raised submit-target
            on-click="_submitLogin">[[tr('login.login', ln)]]</paper-button>
      </div>
    </paper-dialog>
  `,

  is: 'qo-login',

  behaviors: [Qo.Localizable, Qo.Submittable],

  properties: {
    api: Object,
    auth: {type: String, value: null},
    // undefined until the first answer: no dialog is shown then.
    status: {type: String, observer: '_statusChanged'},
    _attempt: {type: Boolean, value: false},
    _loginError: String,
    _newPassword: {type: String, value: ''},
    _confirmPassword: {type: String, value: ''},
    _password: {type: String, value: ''},
  },

  _differ(a, b) {
    return (a || '') !== (b || '');
  },

  _canSetUp(a, b) {
    return !!a && a === b;
  },

  _statusAnswered(e) {
    this.status = e.detail.response;
  },

  _statusFailed() {
    this.status = null;
    if (this._attempt) {
      this._attempt = false;
      this._loginError = this.tr('login.password.incorrect', this.ln);
      this.$.password.invalid = true;
      this.status = '';
    }
  },

  _statusChanged(status) {
    if (status === undefined) return;
    if (status === 'first-time') {
      this._close(this.$.login);
      this.$.firstTime.open();
    } else if (status === 'ok') {
      this._attempt = false;
      this.fire('login-done');
      this._close(this.$.firstTime);
      this._close(this.$.login);
    } else if (status === null || status === '' || status === 'login' || status === 'bad') {
      this._close(this.$.firstTime);
      this.$.login.open();
    }
  },

  _close(dialog) {
    if (dialog.opened) dialog.close();
  },

  _submitSetup() {
    if (!this._canSetUp(this._newPassword, this._confirmPassword)) return;
    this.$.setup.body = this._newPassword;
    this.$.setup.generateRequest();
    this._newPassword = '';
  },

  _setupAnswered(e) {
    if (e.detail.status === 200) this.$.status.generateRequest();
  },

  _submitLogin() {
    if (!this._password) return;
    this._attempt = true;
    this.$.password.invalid = false;
    this._loginError = '';
    this.auth = this._password;
  },
});
