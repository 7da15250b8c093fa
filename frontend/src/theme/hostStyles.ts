// The page-level styles added inside the desktop host: rounded transparent window corners, no
// text selection outside inputs, and thin scrollbars.
import { addStyleSheet } from './styleSheet';

let injected = false;

const HOST_CSS = `
html, body, #root, #root > div:first-child { border-radius: 12px; overflow: hidden; background: transparent; }
*, *::before, *::after { user-select: none; -webkit-user-select: none; outline: none; }
input, textarea { user-select: text; -webkit-user-select: text; }
::-webkit-scrollbar { width: 8px; height: 8px; }
::-webkit-scrollbar-track { background: rgba(255, 255, 255, 0.05); border-radius: 4px; margin: 4px; }
::-webkit-scrollbar-thumb { background: rgba(255, 255, 255, 0.4); border-radius: 4px; }
::-webkit-scrollbar-thumb:hover { background: rgba(255, 255, 255, 0.6); }
::-webkit-scrollbar-corner { background: transparent; }
@supports not selector(::-webkit-scrollbar) {
  * { scrollbar-width: thin; scrollbar-color: rgba(255, 255, 255, 0.4) rgba(255, 255, 255, 0.05); }
}
`;

export function injectHostStyles(): void {
  if (injected) return;
  injected = true;
  for (const element of [document.documentElement, document.body]) {
    element.style.background = 'transparent';
    element.style.overflow = 'hidden';
    element.style.borderRadius = '12px';
  }
  addStyleSheet(HOST_CSS);
}
