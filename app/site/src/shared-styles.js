// Styles shared by the dashboard's dialogs and pages.
import '@polymer/polymer/lib/elements/dom-module.js';
import '@polymer/paper-styles/color.js';
import '@polymer/paper-styles/typography.js';

const styles = document.createElement('template');
styles.innerHTML = `
<dom-module id="qo-focus-styles">
  <template>
    <style>
      /* The paper elements mark keyboard focus only faintly (a bolder tab, an ink
         dot, nothing at all on a white button): every control gets a ring. The
         ring's colour changes where the background is the primary colour. */
      paper-button:focus-visible,
      paper-icon-button:focus-visible,
      paper-fab:focus-visible,
      paper-checkbox:focus-visible,
      paper-radio-button:focus-visible,
      paper-item:focus-visible,
      paper-tab:focus-visible,
      [role="button"]:focus-visible {
        outline: 2px solid var(--qo-focus-ring-color, var(--primary-color));
        outline-offset: 2px;
      }
      paper-item:focus-visible, paper-tab:focus-visible, [role="button"]:focus-visible {
        outline-offset: -3px;
      }
    </style>
  </template>
</dom-module>
<dom-module id="qo-shared-styles">
  <template>
    <style include="qo-focus-styles">
      /* Dialogs keep their width on a desktop and shrink with a phone's
         screen down to 320 px, 16 px clear of either edge. */
      paper-dialog {
        min-width: min(320px, calc(100vw - 32px));
        max-width: min(520px, calc(100vw - 32px));
        margin: 24px 16px;
        border-radius: 4px;
      }
      paper-dialog h2 {
        @apply --paper-font-title;
        color: var(--primary-color);
        display: flex;
        align-items: center;
      }
      paper-dialog h2 .grow { flex: 1; }
      paper-dialog p { @apply --paper-font-body1; color: var(--secondary-text-color); }
      paper-dialog .buttons { flex-wrap: wrap; }
      paper-button.primary {
        background: var(--primary-color);
        color: white;
      }
      paper-button[disabled].primary {
        background: var(--paper-grey-300);
        color: var(--paper-grey-500);
      }
      paper-button.danger { color: var(--paper-red-700); }
      paper-button[disabled].danger { color: var(--paper-grey-500); }
    </style>
  </template>
</dom-module>`;
document.head.appendChild(styles.content);
