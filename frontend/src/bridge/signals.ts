// In-page signals: one emitter that lives in the page and never reaches the program.
import { isDesktopHost } from './host';

type Handler = (...args: unknown[]) => void;

const handlers = new Map<string, Handler[]>();

export function addEventListener(name: string, handler: Handler): boolean {
  if (!isDesktopHost()) return false;
  handlers.set(name, [...(handlers.get(name) ?? []), handler]);
  return true;
}

export function removeEventListener(name: string, handler: Handler): void {
  const list = handlers.get(name);
  if (!list) return;
  const at = list.indexOf(handler);
  if (at >= 0) handlers.set(name, [...list.slice(0, at), ...list.slice(at + 1)]);
}

export function emit(name: string, ...args: unknown[]): void {
  for (const handler of handlers.get(name) ?? []) handler(...args);
}
