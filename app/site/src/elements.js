// Entry of the dashboard bundle: polyfill for the animation timeline first,
// then the theme and the pages in the order the frame needs them.
import 'web-animations-js/web-animations-next-lite.min.js';
import './fonts.js';
import '@polymer/paper-styles/default-theme.js';
import '@polymer/paper-styles/typography.js';
import '@polymer/paper-styles/color.js';
import '@polymer/iron-flex-layout/iron-flex-layout-classes.js';
import './qo-settings.js';
import './qo-hypervisors.js';
import './qo-app.js';
