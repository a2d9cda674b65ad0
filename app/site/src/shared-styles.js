// Styles shared by the dashboard's dialogs and pages.
import '@polymer/polymer/lib/elements/dom-module.js';
import '@polymer/paper-styles/color.js';
import '@polymer/paper-styles/typography.js';

const styles = document.createElement('template');
styles.innerHTML = `
<dom-module id="qo-shared-styles">
  <template>
    <style>
      paper-dialog {
        min-width: 320px;
        max-width: 520px;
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
