// The speed test's units are words of the language shown, like every other text.
import { createElement } from 'react';
import { renderToString } from 'react-dom/server';
import { describe, expect, it, vi } from 'vitest';

import { FakeHost } from '../../testing/fakeHost';

vi.mock('../../i18n/I18nProvider', async () => {
  const { readSources } = await import('../../../scripts/translations.mjs');
  const { formatMessage } = await import('../../i18n/placeholders');
  const russian = readSources().RU;
  const value = {
    _: (key: string, replacements?: unknown[]) => formatMessage(russian[key] ?? key, replacements as never),
    t: (key: string) => russian[key] ?? key,
    locale: 'ru_RU',
    setLocale: () => {},
  };
  return { useI18n: () => value, makeWrappedComponent: (screen: unknown) => screen };
});

describe('the speed test in Russian', () => {
  it('shows megabits per second and milliseconds in Russian', async () => {
    new FakeHost().reply('get_settings', null).install();
    const { SpeedTestScreen } = await import('./SpeedTest');
    const html = renderToString(createElement(SpeedTestScreen));
    expect(html).toContain('Мбит/с');
    expect(html).toContain('мс');
    expect(html).not.toMatch(/Mbps|>ms</);
  }, 120000);
});
