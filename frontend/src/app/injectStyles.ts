// The bundle carries its styles and adds them to the page itself, under the nonce that the
// program gave the index page's own style element.

export function injectStyles(css: string): void {
  const style = document.createElement('style');
  const nonce = document.querySelector<HTMLStyleElement>('style[nonce]')?.nonce;
  if (nonce) style.nonce = nonce;
  style.textContent = css;
  document.head.appendChild(style);
}
