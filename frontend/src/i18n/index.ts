// Translations: the service, its provider and hook, the locales and the placeholder rules.
export * from './locales';
export { formatMessage, applyDefaultReplacements, type Replacements } from './placeholders';
export { loadTranslations, compiledTableUrl } from './loader';
export { I18nService, i18n, _translate, addDefaultReplacement, onInitializationComplete } from './service';
export { I18nProvider, useI18n, makeWrappedComponent } from './I18nProvider';
