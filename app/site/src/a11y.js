// Accessibility fixes to the paper elements, for what their own markup lacks.
import '@polymer/paper-radio-group/paper-radio-group.js';

// A radio group is a menu to the element family, which marks its items with
// aria-selected; radios say the same with aria-checked, and aria-selected is
// not allowed on them.
const radioGroup = customElements.get('paper-radio-group').prototype;
for (const name of ['_applySelection', '_resetTabindices']) {
  const original = radioGroup[name];
  radioGroup[name] = function(...args) {
    const result = original.apply(this, args);
    for (const item of this.items || []) item.removeAttribute('aria-selected');
    return result;
  };
}

// The native field inside a paper input or text area. Its label lives in
// another shadow root than the field, where aria-labelledby cannot reach.
function nativeField(el) {
  // Not yet stamped: the caller asks again once it is.
  if (!el || !el.shadowRoot) return null;
  const inner = el.inputElement;
  if (!inner) return null;
  return inner.textarea || inner.inputElement || inner;
}

// Gives a paper input or text area an accessible name of its own.
export function labelField(el, text) {
  const field = nativeField(el);
  if (!field) return;
  if (text) field.setAttribute('aria-label', text);
  else field.removeAttribute('aria-label');
}
