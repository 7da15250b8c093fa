// The one translation service of the page: the current table, the locale, loading states and the
// listeners that re-render the page when any of them changes.
import { setLanguage } from '../bridge/commands';
import { fetchJson, loadTranslations, type FetchJson, type Table } from './loader';
import { DEFAULT_LOCALE, detectSystemLanguage, getAvailableLocales } from './locales';
import { applyDefaultReplacements, formatMessage, type Replacements } from './placeholders';

export type LoadingState = 'idle' | 'loading' | 'success' | 'error';

interface LoadRecord {
  state: LoadingState;
  error: string | null;
  inFlight: Promise<void> | null;
}

const RELOAD_DELAY_MS = 100;

export class I18nService {
  private static instance: I18nService | null = null;

  private translations: Table = {};
  private locale = DEFAULT_LOCALE;
  private localeExplicit = false;
  private domain = 'messages';
  private listeners = new Set<() => void>();
  private loads = new Map<string, LoadRecord>();
  private reloadTimer: ReturnType<typeof setTimeout> | null = null;
  private defaults = new Map<string, string>();
  // The locale and domain the current table belongs to.
  private loadedKey: string | null = null;

  constructor(private readonly fetcher: FetchJson = fetchJson) {}

  static getInstance(): I18nService {
    return (I18nService.instance ??= new I18nService());
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private notify(): void {
    for (const listener of [...this.listeners]) listener();
  }

  private record(): LoadRecord {
    const key = `${this.locale}:${this.domain}`;
    let record = this.loads.get(key);
    if (!record) this.loads.set(key, (record = { state: 'idle', error: null, inFlight: null }));
    return record;
  }

  getLocale(): string {
    return this.locale;
  }

  getDomain(): string {
    return this.domain;
  }

  getLoadingState(): LoadingState {
    return this.record().state;
  }

  getError(): string | null {
    return this.record().error;
  }

  addDefaultReplacement(name: string, value: string): void {
    this.defaults.set(name, value);
  }

  // Sets the locale unless one was chosen before, sets the domain, and loads (a table already
  // loaded for them stays, so a provider mounted again does not blank the page's texts).
  init(locale = DEFAULT_LOCALE, domain = 'messages'): Promise<void> {
    if (!this.localeExplicit) this.locale = locale;
    this.domain = domain;
    if (this.loadedKey === `${this.locale}:${this.domain}`) return Promise.resolve();
    return this.load();
  }

  // The start-up's language step: the chosen locale (its table loads when it is not the current
  // one), and the default replacements applied again.
  onInitializationComplete(locale = DEFAULT_LOCALE): Promise<void> {
    const changed = locale !== this.locale;
    this.locale = locale;
    this.localeExplicit = true;
    applyDefaultReplacements(this.translations, this.defaults);
    this.notify();
    return changed ? this.load() : Promise.resolve();
  }

  // Switches the language: the table loads 100 ms after the last of quick successive calls.
  setLocale(locale: string): void {
    if (locale === this.locale) return;
    this.locale = locale;
    this.localeExplicit = true;
    this.scheduleReload();
    setLanguage(locale).catch((error: unknown) => console.warn('Failed to tell the program the language:', error));
  }

  setDomain(domain: string): void {
    if (domain === this.domain) return;
    this.domain = domain;
    this.scheduleReload();
  }

  private scheduleReload(): void {
    if (this.reloadTimer) clearTimeout(this.reloadTimer);
    this.reloadTimer = setTimeout(() => {
      this.reloadTimer = null;
      void this.load();
    }, RELOAD_DELAY_MS);
  }

  // Loads the current locale's table; a load already running for it is shared.
  load(): Promise<void> {
    const record = this.record();
    if (record.inFlight) return record.inFlight;
    const locale = this.locale;
    const domain = this.domain;
    const run = async () => {
      record.state = 'loading';
      record.error = null;
      this.translations = {};
      this.loadedKey = null;
      this.notify();
      const table = await loadTranslations(locale, this.fetcher);
      if (typeof table !== 'object' || table === null || Array.isArray(table)) {
        record.state = 'error';
        record.error = `No translation file found for locale '${locale}' and domain '${domain}'`;
        console.error(record.error);
      } else if (locale === this.locale && domain === this.domain) {
        this.translations = { ...(table as Table) };
        applyDefaultReplacements(this.translations, this.defaults);
        this.loadedKey = `${locale}:${domain}`;
        record.state = 'success';
      } else {
        record.state = 'success';
      }
      this.notify();
    };
    record.inFlight = run().finally(() => {
      record.inFlight = null;
    });
    return record.inFlight;
  }

  t(key: string, domain?: string): string {
    if (domain !== undefined && domain !== this.domain) {
      const current = this.domain;
      this.setDomain(domain);
      const text = this.lookup(key);
      this.setDomain(current);
      return text;
    }
    return this.lookup(key);
  }

  private lookup(key: string): string {
    const text = this.translations[key];
    return typeof text === 'string' ? text : key;
  }

  _(key: string, replacements?: Replacements, domain?: string): string {
    return formatMessage(this.t(key, domain), replacements);
  }

  tn(singular: string, plural: string, count: number): string {
    return this.t(count === 1 ? singular : plural);
  }

  getAvailableLocales(): string[] {
    return getAvailableLocales();
  }

  detectLocale(): string {
    return detectSystemLanguage();
  }
}

export const i18n = I18nService.getInstance();

// The translate function for code outside components.
export function _translate(key: string, replacements?: Replacements, domain?: string): string {
  return i18n._(key, replacements, domain);
}

export function addDefaultReplacement(name: string, value: string): void {
  i18n.addDefaultReplacement(name, value);
}

export function onInitializationComplete(locale = DEFAULT_LOCALE): Promise<void> {
  return i18n.onInitializationComplete(locale);
}

export { detectSystemLanguage };
