// A small form in a dialog: `ask(title, fields)` resolves to the values by
// field name, or null when cancelled. `check(values)` may refuse with a text.
// A field is {name, label, type, value, min, max, maxlength, required}, or
// {name, label, element} with a control of the caller's.
import { byId, el } from './dom.js';

export function ask(title, fields, check = () => '') {
  const dialog = byId('ask');
  byId('ask-title').textContent = title;
  byId('ask-error').textContent = '';
  const inputs = fields.map((field) => {
    // A control made by the caller (a choice among the courses), or an input.
    if (field.element) return [field, field.element];
    const input = el('input', { attrs: { name: field.name, type: field.type ?? 'text', autocomplete: 'off' } });
    for (const bound of ['min', 'max', 'maxlength']) if (field[bound] !== undefined) input.setAttribute(bound, field[bound]);
    if (field.required) input.required = true;
    input.value = field.value ?? '';
    return [field, input];
  });
  byId('ask-fields').replaceChildren(...inputs.map(([field, input]) => el('label', { text: field.label }, [input])));
  dialog.showModal();
  return new Promise((resolve) => {
    const done = (values) => {
      byId('ask-form').onsubmit = null;
      byId('ask-cancel').onclick = null;
      dialog.onclose = null;
      if (dialog.open) dialog.close();
      resolve(values);
    };
    byId('ask-form').onsubmit = (event) => {
      event.preventDefault();
      const values = Object.fromEntries(inputs.map(([field, input]) => [field.name, input.value]));
      const refused = check(values);
      if (refused) byId('ask-error').textContent = refused;
      else done(values);
    };
    byId('ask-cancel').onclick = () => done(null);
    dialog.onclose = () => done(null);
  });
}
