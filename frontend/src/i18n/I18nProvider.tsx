// The translation provider: initialises the service on mount and re-renders its children on
// every change of the service; `useI18n` gives a component the service's functions.
import { createContext, useContext, useEffect, useSyncExternalStore, type ComponentType, type ReactNode } from 'react';

import type { Replacements } from './placeholders';
import { i18n, type LoadingState } from './service';

export interface I18nValue {
  t(key: string, domain?: string): string;
  tn(singular: string, plural: string, count: number): string;
  _(key: string, replacements?: Replacements, domain?: string): string;
  locale: string;
  domain: string;
  loading: LoadingState;
  error: string | null;
  setLocale(locale: string): void;
  setDomain(domain: string): void;
  getAvailableLocales(): string[];
  detectLocale(): string;
}

const I18nContext = createContext<number | null>(null);

// A counter that moves with every notification of the service.
let version = 0;
const subscribe = (listener: () => void) =>
  i18n.subscribe(() => {
    version++;
    listener();
  });
const snapshot = () => version;

export function I18nProvider(props: {
  locale?: string;
  domain?: string;
  translationsPath?: string;
  children?: ReactNode;
}) {
  const { locale = 'en_US', domain = 'messages', children } = props;
  const current = useSyncExternalStore(subscribe, snapshot);
  useEffect(() => {
    void i18n.init(locale, domain);
  }, [locale, domain]);
  return <I18nContext.Provider value={current}>{children}</I18nContext.Provider>;
}

export function useI18n(): I18nValue {
  const current = useContext(I18nContext);
  if (current === null) throw new Error('useI18n must be used within an I18nProvider');
  return {
    t: (key, domain) => i18n.t(key, domain),
    tn: (singular, plural, count) => i18n.tn(singular, plural, count),
    _: (key, replacements, domain) => i18n._(key, replacements, domain),
    locale: i18n.getLocale(),
    domain: i18n.getDomain(),
    loading: i18n.getLoadingState(),
    error: i18n.getError(),
    setLocale: (locale) => i18n.setLocale(locale),
    setDomain: (domain) => i18n.setDomain(domain),
    getAvailableLocales: () => i18n.getAvailableLocales(),
    detectLocale: () => i18n.detectLocale(),
  };
}

// Wraps a screen so that it renders again whenever the language (or its table) changes.
export function makeWrappedComponent<P extends object>(Screen: ComponentType<P>): ComponentType<P> {
  function Wrapped(props: P) {
    useI18n();
    return <Screen {...props} />;
  }
  Wrapped.displayName = `Translated(${Screen.displayName ?? Screen.name ?? 'Screen'})`;
  return Wrapped;
}
