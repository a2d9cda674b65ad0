// qo-app: the application frame (background, toolbar with tabs or menu,
// animated pages, status bar).
import '@polymer/iron-flex-layout/iron-flex-layout.js';
import '@polymer/iron-icons/iron-icons.js';
import '@polymer/iron-image/iron-image.js';
import '@polymer/iron-media-query/iron-media-query.js';
import '@polymer/neon-animation/neon-animatable.js';
import '@polymer/neon-animation/neon-animated-pages.js';
import '@polymer/paper-header-panel/paper-header-panel.js';
import '@polymer/paper-icon-button/paper-icon-button.js';
import '@polymer/paper-item/paper-item.js';
import '@polymer/paper-listbox/paper-listbox.js';
import '@polymer/paper-menu-button/paper-menu-button.js';
import '@polymer/paper-tabs/paper-tabs.js';
import '@polymer/paper-toolbar/paper-toolbar.js';
import {Polymer} from '@polymer/polymer/lib/legacy/polymer-fn.js';
import {html} from '@polymer/polymer/lib/utils/html-tag.js';
import './animations.js';
import './qo-hypervisors.js';
import './qo-login.js';
import './qo-settings.js';
import './qo-tr.js';
import './shared-styles.js';

const Qo = window.Qo;

Polymer({
  _template: html`
    <style include="qo-focus-styles">
      /* No positioning on the host: a fixed host would be a stacking context that
         keeps the dialogs of the pages under the overlay backdrop. */
      :host {
        display: block;
        height: 100%;
        @apply --paper-font-common-base;
      }
      iron-image.background {
        position: fixed;
        top: 0; right: 0; bottom: 0; left: 0;
        width: 100%;
        height: 100%;
        --iron-image-placeholder: { background: #e6ecf5; };
      }
      paper-header-panel {
        height: 100%;
        background: transparent;
      }
      paper-toolbar {
        --qo-focus-ring-color: white;
        --paper-toolbar-background: var(--primary-color);
        --paper-toolbar-title: { margin-left: 12px; font-weight: 400; };
      }
      .logo-icon {
        width: 35px;
        height: 35px;
        flex: none;
      }
      .title {
        @apply --paper-font-title;
        margin-left: 12px;
        white-space: nowrap;
        overflow: hidden;
        text-overflow: ellipsis;
        flex: 1;
      }
      paper-tabs {
        --paper-tabs-selection-bar-color: white;
        color: white;
        height: 100%;
        min-width: 280px;
        text-transform: uppercase;
      }
      paper-tab { padding: 0 20px; --paper-tab-ink: rgba(255, 255, 255, 0.6); }
      paper-item { cursor: pointer; }
      /* The selected page takes its own height, so that the header panel is
         what scrolls (and sees the scrolling); the page that leaves stays laid
         over it until its animation ends. Clipping, not hiding, the overflow
         keeps the pages from becoming a scroller of their own. */
      neon-animated-pages {
        position: relative;
        min-height: calc(100% - 41px);
        overflow-x: clip;
      }
      neon-animatable { display: block; }
      neon-animatable.iron-selected { position: relative; }
      .status-bar {
        position: fixed;
        left: 0; right: 0; bottom: 0;
        height: 41px;
        box-sizing: border-box;
        padding: 10px 16px;
        background: rgba(255, 255, 255, 0.7);
        -webkit-backdrop-filter: blur(2px);
        backdrop-filter: blur(2px);
        border-top: 1px solid var(--divider-color);
        box-shadow: 0 -2px 6px rgba(0, 0, 0, 0.12);
        display: flex;
        align-items: center;
      }
      .status-bar img { height: 20px; width: auto; }
      [hidden] { display: none !important; }
    </style>

    <iron-media-query query="(max-width: 600px)" query-matches="{{isNarrow}}"></iron-media-query>
    <iron-image class="background" src="UI_Background.jpg" sizing="cover" fade preload></iron-image>

    <paper-header-panel id="panel" mode="waterfall" on-content-scroll="_onScroll">
      <paper-toolbar slot="header">
        <img slot="top" class="logo-icon" src="icon.png" alt="">
        <div slot="top" class="title">Vemmick Host Inventory</div>
        <paper-tabs slot="top" id="tabs" hidden$="[[isNarrow]]" selected="{{currentPageID}}"
            attr-for-selected="name" noink>
          <paper-tab name="hypervisors">[[tr('ui.tabs.hypervisors', ln)]]</paper-tab>
          <paper-tab name="settings">[[tr('ui.tabs.settings', ln)]]</paper-tab>
        </paper-tabs>
        <paper-menu-button slot="top" id="menu" hidden$="[[!isNarrow]]"
            horizontal-align="right" vertical-offset="44">
          <paper-icon-button icon="menu" slot="dropdown-trigger" alt="Menu"></paper-icon-button>
          <paper-listbox slot="dropdown-content" selected="{{currentPageID}}" attr-for-selected="name">
            <paper-item name="hypervisors">[[tr('ui.tabs.hypervisors', ln)]]</paper-item>
            <paper-item name="settings">[[tr('ui.tabs.settings', ln)]]</paper-item>
          </paper-listbox>
        </paper-menu-button>
      </paper-toolbar>

      <neon-animated-pages selected="[[currentPageID]]" attr-for-selected="id"
          entry-animation="fade-in-from-right-animation" exit-animation="fade-left-animation">
        <neon-animatable id="login"><qo-login on-iron-overlay-closed="_loginClosed"></qo-login></neon-animatable>
        <neon-animatable id="hypervisors">
          <qo-hypervisors show-fab="[[showFab]]" signed-in="[[signedIn]]"></qo-hypervisors>
        </neon-animatable>
        <neon-animatable id="settings"><qo-settings signed-in="[[signedIn]]"></qo-settings></neon-animatable>
      </neon-animated-pages>
    </paper-header-panel>

    <div class="status-bar"><img src="logo.png" alt="vemmick"></div>
  `,

  is: 'qo-app',

  behaviors: [Qo.Localizable],

  properties: {
    isNarrow: {type: Boolean, value: false},
    showFab: {type: Boolean, value: true},
    currentPageID: {type: String, value: 'login'},
    // Set once the service accepted the password: the pages ask for nothing before.
    signedIn: {type: Boolean, value: false},
  },

  listeners: {
    'login-done': '_loginDone',
  },

  _loginDone() {
    this.signedIn = true;
    this.currentPageID = 'hypervisors';
  },

  // Focus would stay on the page body once the login dialog is gone: it goes
  // to the navigation, where the keyboard user goes on from.
  _loginClosed() {
    if (!this.signedIn || this._focusedAfterLogin) return;
    this._focusedAfterLogin = true;
    const target = this.isNarrow ? this.$.menu.querySelector('paper-icon-button') : this.$.tabs.selectedItem;
    if (target) target.focus();
  },

  _onScroll(e) {
    const scroller = e.detail.target;
    this.showFab = scroller.scrollTop === 0 || !this.isNarrow;
  },
});
