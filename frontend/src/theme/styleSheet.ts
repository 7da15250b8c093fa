// Adds a style sheet under the nonce the program gave the index page's own style element (the
// page's security policy admits only styles that carry it).
export function addStyleSheet(css: string): HTMLStyleElement {
  const style = document.createElement('style');
  const nonce = document.querySelector<HTMLStyleElement>('style[nonce]')?.nonce;
  if (nonce) style.nonce = nonce;
  style.textContent = css;
  document.head.appendChild(style);
  return style;
}
