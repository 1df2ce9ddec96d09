// Elements made with their texts set as text: a name from the server never
// becomes markup, whatever characters it holds.
export function el(tag, options = {}, children = []) {
  const node = document.createElement(tag);
  if (options.className) node.className = options.className;
  if (options.text !== undefined) node.textContent = String(options.text);
  for (const [name, value] of Object.entries(options.attrs ?? {})) node.setAttribute(name, String(value));
  for (const child of children) if (child) node.append(child);
  return node;
}

export function byId(id) {
  return document.getElementById(id);
}

// A button that calls `action` when pressed.
export function button(text, action, className = '') {
  const node = el('button', { text, className, attrs: { type: 'button' } });
  node.addEventListener('click', action);
  return node;
}
