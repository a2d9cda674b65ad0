// qo-ajax: one HTTP request that always carries the dashboard password.
import '@polymer/iron-ajax/iron-ajax.js';
import {Polymer} from '@polymer/polymer/lib/legacy/polymer-fn.js';
import {html} from '@polymer/polymer/lib/utils/html-tag.js';
import './qo-meta.js';

Polymer({
  _template: html`
    <style>:host { display: none; }</style>
    <qo-meta key="qo/auth" value="{{_auth}}"></qo-meta>
    <iron-ajax id="ajax"
        auto="[[auto]]" body="[[body]]" content-type="[[contentType]]"
        debounce-duration="[[debounceDuration]]" handle-as="[[handleAs]]"
        headers="[[_requestHeaders]]" json-prefix="[[jsonPrefix]]" method="[[method]]"
        params="[[params]]" sync="[[sync]]" url="[[url]]" verbose="[[verbose]]"
        with-credentials="[[withCredentials]]" timeout="[[timeout]]"
        last-error="{{lastError}}" last-request="{{lastRequest}}"
        loading="{{loading}}" active-requests="{{activeRequests}}"
        on-response="_onResponse" on-error="_onError"></iron-ajax>
  `,

  is: 'qo-ajax',

  properties: {
    auto: {type: Boolean, value: false},
    body: {type: Object, value: null},
    contentType: {type: String, value: null},
    debounceDuration: {type: Number, value: 0},
    handleAs: {type: String, value: 'json'},
    headers: {type: Object, value: () => ({})},
    jsonPrefix: {type: String, value: ''},
    method: {type: String, value: 'GET'},
    params: {type: Object, value: () => ({})},
    sync: {type: Boolean, value: false},
    url: {type: String},
    verbose: {type: Boolean, value: false},
    withCredentials: {type: Boolean, value: false},
    timeout: {type: Number, value: 0},
    queryString: {type: String, notify: true, computed: '_queryString(params.*)'},

    lastResponse: {type: Object, notify: true},
    lastError: {type: Object, notify: true},
    lastRequest: {type: Object, notify: true},
    loading: {type: Boolean, notify: true},
    activeRequests: {type: Array, notify: true},

    _auth: {type: String, value: null},
    _requestHeaders: {type: Object, computed: '_withAuth(headers, _auth)'},
  },

  observers: ['_bodyChanged(body.*)'],

  _withAuth(headers, auth) {
    const result = Object.assign({}, headers);
    if (auth) result['Authorization'] = auth;
    return result;
  },

  _queryString(change) {
    const params = (change && change.base) || {};
    return Object.keys(params)
        .filter((k) => params[k] !== null && params[k] !== undefined)
        .map((k) => encodeURIComponent(k) + '=' + encodeURIComponent(params[k]))
        .join('&');
  },

  // iron-ajax only watches the body reference; changes inside it count as well.
  _bodyChanged(change) {
    if (change.path !== 'body' && this.auto && this.url) this.$.ajax._requestOptionsChanged();
  },

  generateRequest() {
    return this.$.ajax.generateRequest();
  },

  _onResponse(e) {
    e.stopPropagation();
    this.lastResponse = e.detail.response;
    this.fire('response', e.detail, {bubbles: false, composed: false});
  },

  _onError(e) {
    e.stopPropagation();
    this.lastResponse = null;
    this.fire('error', e.detail, {bubbles: false, composed: false});
  },
});
