// qo-meta: a value shared by every instance registered under the same key.
import {Polymer} from '@polymer/polymer/lib/legacy/polymer-fn.js';

// key -> {value, instances}
const registry = window._QoMeta_properties = window._QoMeta_properties || {};

function entryFor(key) {
  if (!registry[key]) registry[key] = {value: null, instances: []};
  return registry[key];
}

export const QoMeta = Polymer({
  is: 'qo-meta',

  properties: {
    key: {type: String, value: 'default'},
    value: {type: Object, value: null, notify: true, observer: '_valueChanged'},
  },

  ready() {
    this._register();
  },

  attached() {
    this._register();
  },

  // Instances inside removed list entries must not keep receiving values.
  detached() {
    const entry = registry[this._registeredKey];
    if (entry) entry.instances = entry.instances.filter((el) => el !== this);
    this._registeredKey = undefined;
  },

  _register() {
    if (this._registeredKey !== undefined) return;
    const entry = entryFor(this.key);
    this._registeredKey = this.key;
    entry.instances.push(this);
    // An element created later (a list entry after login) adopts the shared value.
    if (entry.value !== null && entry.value !== undefined) {
      this.value = entry.value;
    } else if (this.value !== null && this.value !== undefined) {
      entry.value = this.value;
    }
  },

  _valueChanged(value) {
    if (this._registeredKey === undefined || this._spreading) return;
    const entry = registry[this._registeredKey];
    entry.value = value;
    for (const el of entry.instances.slice()) {
      if (el === this || el.value === value) continue;
      el._spreading = true;
      try {
        el.value = value;
      } finally {
        el._spreading = false;
      }
    }
  },
});

window.QoMeta = QoMeta;
