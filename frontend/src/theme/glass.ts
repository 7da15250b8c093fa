// The glass sheet: SVG filters and the "liquid-glass" classes, added once per page inside the
// desktop host on Windows; and their inline equivalents for elements that want the stronger look.
import type { CSSProperties } from 'react';

import { getPlatform } from '../bridge/host';
import { addStyleSheet } from './styleSheet';

export const liquidGlassClasses = {
  base: 'liquid-glass',
  card: 'liquid-glass-card',
  button: 'liquid-glass-button',
  nav: 'liquid-glass-nav',
  settings: 'liquid-glass-settings',
  accent: 'liquid-glass-accent',
  shimmer: 'liquid-glass-shimmer',
  overlay: 'liquid-glass-overlay',
  light: 'liquid-glass-light',
};

const FILTERS = `<svg xmlns="http://www.w3.org/2000/svg" width="0" height="0" style="position:absolute;width:0;height:0" aria-hidden="true"><defs>
<filter id="liquid-glass"><feTurbulence type="fractalNoise" baseFrequency="0.015 0.025" numOctaves="3" seed="42" result="noise"/><feGaussianBlur in="noise" stdDeviation="3" result="soft"/><feDisplacementMap in="SourceGraphic" in2="soft" scale="8" xChannelSelector="R" yChannelSelector="G" result="moved"/><feGaussianBlur in="moved" stdDeviation="0.5" result="blurred"/><feComponentTransfer in="blurred" result="contrast"><feFuncR type="linear" slope="1.05"/><feFuncG type="linear" slope="1.05"/><feFuncB type="linear" slope="1.05"/></feComponentTransfer><feBlend in="contrast" in2="SourceGraphic" mode="normal"/></filter>
<filter id="liquid-glass-card"><feTurbulence type="fractalNoise" baseFrequency="0.01 0.02" numOctaves="2" seed="88" result="noise"/><feGaussianBlur in="noise" stdDeviation="4" result="soft"/><feDisplacementMap in="SourceGraphic" in2="soft" scale="12" xChannelSelector="R" yChannelSelector="G" result="moved"/><feGaussianBlur in="moved" stdDeviation="0.3" result="blurred"/><feColorMatrix in="blurred" type="saturate" values="1.15"/></filter>
<filter id="liquid-glass-button"><feTurbulence type="fractalNoise" baseFrequency="0.02 0.03" numOctaves="2" seed="123" result="noise"/><feGaussianBlur in="noise" stdDeviation="2" result="soft"/><feDisplacementMap in="SourceGraphic" in2="soft" scale="6" xChannelSelector="R" yChannelSelector="G" result="moved"/><feColorMatrix in="moved" type="saturate" values="1.2"/></filter>
<linearGradient id="glass-highlight" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="#fff" stop-opacity="0.25"/><stop offset="0.5" stop-color="#fff" stop-opacity="0.05"/><stop offset="1" stop-color="#fff" stop-opacity="0"/></linearGradient>
<linearGradient id="glass-highlight-dark" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="#fff" stop-opacity="0.12"/><stop offset="0.5" stop-color="#fff" stop-opacity="0.03"/><stop offset="1" stop-color="#fff" stop-opacity="0"/></linearGradient>
<filter id="glass-inner-shadow"><feOffset dx="1" dy="2"/><feGaussianBlur stdDeviation="3" result="offset-blur"/><feComposite operator="out" in="SourceGraphic" in2="offset-blur" result="inverse"/><feFlood flood-color="rgba(0,0,0,0.15)" result="color"/><feComposite operator="in" in="color" in2="inverse" result="shadow"/><feComposite operator="over" in="shadow" in2="SourceGraphic"/></filter>
</defs></svg>`;

const CSS = `
.liquid-glass { position: relative; backdrop-filter: blur(20px) saturate(180%); -webkit-backdrop-filter: blur(20px) saturate(180%); background: rgba(30, 30, 45, 0.65); border: 1px solid rgba(255, 255, 255, 0.08); border-radius: 16px; box-shadow: 0 8px 32px rgba(0, 0, 0, 0.3), inset 0 1px 0 rgba(255, 255, 255, 0.1); }
.liquid-glass::before { content: ""; position: absolute; inset: 0 0 50% 0; border-radius: inherit; background: linear-gradient(180deg, rgba(255, 255, 255, 0.06), transparent); pointer-events: none; }
.liquid-glass-card { position: relative; backdrop-filter: blur(24px) saturate(200%); -webkit-backdrop-filter: blur(24px) saturate(200%); background: rgba(30, 30, 45, 0.55); border: 1px solid rgba(255, 255, 255, 0.1); border-bottom-color: rgba(255, 255, 255, 0.05); border-radius: 20px; box-shadow: 0 4px 16px rgba(0, 0, 0, 0.25), 0 12px 40px rgba(0, 0, 0, 0.2); filter: url(#liquid-glass-card); }
.liquid-glass-card::before { content: ""; position: absolute; inset: 0 0 60% 0; border-radius: inherit; background: linear-gradient(180deg, rgba(255, 255, 255, 0.07), transparent); pointer-events: none; }
.liquid-glass-button { backdrop-filter: blur(16px) saturate(180%); -webkit-backdrop-filter: blur(16px) saturate(180%); background: rgba(255, 255, 255, 0.08); border: 1px solid rgba(255, 255, 255, 0.12); border-radius: 12px; filter: url(#liquid-glass-button); transition: background 0.2s, border-color 0.2s, transform 0.2s; }
.liquid-glass-button:hover { background: rgba(255, 255, 255, 0.12); border-color: rgba(255, 255, 255, 0.18); transform: translateY(-1px); }
.liquid-glass-button:active { background: rgba(255, 255, 255, 0.06); transform: none; }
.liquid-glass-light { background: rgba(255, 255, 255, 0.7); border-color: rgba(255, 255, 255, 0.5); box-shadow: 0 4px 16px rgba(100, 85, 150, 0.12); }
.liquid-glass-nav { backdrop-filter: blur(30px) saturate(200%); -webkit-backdrop-filter: blur(30px) saturate(200%); background: rgba(20, 20, 30, 0.75); border-bottom: 1px solid rgba(255, 255, 255, 0.06); box-shadow: 0 4px 20px rgba(0, 0, 0, 0.3); }
.liquid-glass-settings { backdrop-filter: blur(20px) saturate(180%); -webkit-backdrop-filter: blur(20px) saturate(180%); background: rgba(30, 30, 45, 0.5); border: 1px solid rgba(255, 255, 255, 0.08); border-radius: 16px; margin: 8px 0; }
.liquid-glass-accent { backdrop-filter: blur(20px) saturate(200%); -webkit-backdrop-filter: blur(20px) saturate(200%); background: linear-gradient(135deg, rgba(177, 75, 244, 0.15), rgba(77, 145, 255, 0.1)); border: 1px solid rgba(177, 75, 244, 0.2); box-shadow: 0 8px 32px rgba(177, 75, 244, 0.15); }
.liquid-glass-shimmer { position: relative; overflow: hidden; border-radius: inherit; }
.liquid-glass-shimmer::after { content: ""; position: absolute; inset: 0; background: linear-gradient(100deg, transparent 30%, rgba(255, 255, 255, 0.05) 50%, transparent 70%); animation: glass-shimmer 3s ease-in-out infinite alternate; pointer-events: none; }
@keyframes glass-shimmer { from { transform: translateX(-100%); } to { transform: translateX(100%); } }
.liquid-glass-overlay { backdrop-filter: blur(40px) saturate(150%); -webkit-backdrop-filter: blur(40px) saturate(150%); background: rgba(10, 10, 20, 0.6); }
`;

let injected = false;

export function injectLiquidGlassEffects(): void {
  if (injected || getPlatform() !== 'win32') return;
  try {
    const holder = document.createElement('div');
    holder.style.cssText = 'position:absolute;width:0;height:0;overflow:hidden';
    holder.setAttribute('aria-hidden', 'true');
    holder.innerHTML = FILTERS;
    document.body.insertBefore(holder, document.body.firstChild);
    addStyleSheet(CSS);
    injected = true;
  } catch (error) {
    console.error('Failed to inject Liquid Glass effects:', error);
  }
}

type Variant = 'base' | 'card' | 'button' | 'nav' | 'settings';

const blur = (px: number, saturation: number): CSSProperties => ({
  backdropFilter: `blur(${px}px) saturate(${saturation}%)`,
  WebkitBackdropFilter: `blur(${px}px) saturate(${saturation}%)`,
});

export function getLiquidGlassStyle(variant: string, dark = true): CSSProperties {
  const styles: Record<Variant, CSSProperties> = dark
    ? {
        base: { ...blur(20, 180), background: 'rgba(30, 30, 45, 0.65)', border: '1px solid rgba(255, 255, 255, 0.08)', borderRadius: 16 },
        card: { ...blur(24, 200), background: 'rgba(30, 30, 45, 0.55)', border: '1px solid rgba(255, 255, 255, 0.1)', borderRadius: 20 },
        button: { ...blur(16, 180), background: 'rgba(255, 255, 255, 0.08)', border: '1px solid rgba(255, 255, 255, 0.12)', borderRadius: 12 },
        nav: { ...blur(30, 200), background: 'rgba(20, 20, 30, 0.75)', borderBottom: '1px solid rgba(255, 255, 255, 0.06)' },
        settings: { ...blur(20, 180), background: 'rgba(30, 30, 45, 0.5)', border: '1px solid rgba(255, 255, 255, 0.08)', borderRadius: 16 },
      }
    : {
        base: { ...blur(20, 180), background: 'rgba(255, 255, 255, 0.7)', border: '1px solid rgba(255, 255, 255, 0.5)', borderRadius: 16 },
        card: { ...blur(24, 200), background: 'rgba(255, 255, 255, 0.75)', border: '1px solid rgba(255, 255, 255, 0.6)', borderRadius: 20 },
        button: { ...blur(16, 180), background: 'rgba(255, 255, 255, 0.6)', border: '1px solid rgba(255, 255, 255, 0.7)', borderRadius: 12 },
        nav: { ...blur(30, 200), background: 'rgba(255, 255, 255, 0.85)', borderBottom: '1px solid rgba(100, 85, 150, 0.1)' },
        settings: { ...blur(20, 180), background: 'rgba(255, 255, 255, 0.65)', border: '1px solid rgba(100, 85, 150, 0.12)', borderRadius: 16 },
      };
  return styles[variant as Variant] ?? styles.base;
}
