// Every screen draws with the providers it runs under, in its first state.
import { createElement, type ComponentType } from 'react';
import { renderToString } from 'react-dom/server';
import { beforeAll, describe, expect, it, vi } from 'vitest';

import { FakeHost } from '../testing/fakeHost';

// The English texts, without the translation service's loading.
vi.mock('../i18n/I18nProvider', async () => {
  const { formatMessage } = await import('../i18n/placeholders');
  const value = {
    _: (key: string, replacements?: unknown[]) => formatMessage(key, replacements as never),
    t: (key: string) => key,
    locale: 'en_US',
    setLocale: () => {},
  };
  return { useI18n: () => value, makeWrappedComponent: (screen: unknown) => screen };
});

// The screens and their providers, loaded once: loading them takes long on a busy machine.
let loaded: {
  SCREENS: Partial<Record<string, ComponentType>>;
  ConnectionManagerObserver: ComponentType<{ children?: unknown }>;
  SSEProvider: ComponentType<{ children?: unknown }>;
};
beforeAll(async () => {
  new FakeHost().reply('get_settings', null).install();
  const [{ SCREENS }, { ConnectionManagerObserver }, { SSEProvider }] = await Promise.all([
    import('./index'),
    import('../vpn/ConnectionManagerObserver'),
    import('../api/sse'),
  ]);
  loaded = { SCREENS, ConnectionManagerObserver, SSEProvider } as typeof loaded;
}, 120000);

describe('screens draw', () => {
  it.each([
    ['Dashboard', ['Not Connected', 'select server', 'Connect to VPN']],
    ['Server', ['Loading Servers']],
    ['SpeedTest', ['--', 'Mbps', 'ms']],
    ['Settings', ['App Language', 'Expert Settings', 'Update Channel', 'Production channel, this is the default channel']],
    ['MyAccount', ['User Name:', 'User Id:', 'Logout']],
    ['ConnectDevice', ['Connect Device', 'How to connect', 'Enter the code shown above']],
    ['OTP', ['Verification', 'Resend code (00:01:00)']],
  ])('%s', async (route, texts) => {
    new FakeHost().reply('get_settings', null).install();
    const { SCREENS, ConnectionManagerObserver, SSEProvider } = loaded;
    const Screen = SCREENS[route] as ComponentType;
    const html = renderToString(
      createElement(SSEProvider, null, createElement(ConnectionManagerObserver, null, createElement(Screen))),
    );
    for (const text of texts) expect(html.replaceAll('<!-- -->', '')).toContain(text.replaceAll('"', '&quot;'));
  });
});

describe('settings rows by platform', () => {
  it.each([
    ['Mozilla/5.0 (X11; Linux x86_64)', false],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', true],
  ])('%s: tray-mode row shown %s', async (agent, shown) => {
    vi.stubGlobal('navigator', { userAgent: agent });
    new FakeHost().reply('get_settings', null).install();
    const html = renderToString(createElement(loaded.SCREENS.Settings as ComponentType));
    expect(html.includes('Enable tray-mode')).toBe(shown);
    expect(html).toContain('Automatically Start');
  });
});

describe('settings switches', () => {
  it('draws an "Off" switch outlined, track and thumb, and an "On" one without', async () => {
    new FakeHost().reply('get_settings', null).install();
    const html = renderToString(createElement(loaded.SCREENS.Settings as ComponentType));
    const switches = [...html.matchAll(/<button role="switch" aria-checked="(true|false)"[^>]*style="([^"]*)"[^>]*><span style="([^"]*)"/g)];
    expect(switches.map((match) => match[1])).toContain('false');
    for (const [, on, track, thumb] of switches) {
      expect([track.includes('box-shadow:inset 0 0 0 1.5px'), thumb.includes('box-shadow:inset 0 0 0 1.5px')]).toEqual(on === 'false' ? [true, true] : [false, false]);
    }
  });
});

describe('verification screen', () => {
  const html = (element: Parameters<typeof renderToString>[0]) => renderToString(element).replaceAll('<!-- -->', '');

  it('names the e-mail the code was requested for when the route gives none', async () => {
    new FakeHost().reply('get_settings', null).install();
    const { Registry } = await import('../registry/registry');
    await Registry.fillFromSecureStorage([]);
    Registry.setItem('otp_userobj', { reason: 'forgot_password', email: 'asked@example.org' });
    const { Otp } = await import('./account/Otp');
    expect(html(createElement(Otp))).toContain('We have sent the OTP code to the email &quot;asked@example.org&quot;');
  });

  it('shows the count-down while it runs, and the resend button only at 0', async () => {
    const { ResendLine } = await import('./account/Otp');
    const running = html(createElement(ResendLine, { remaining: 45, onPress: () => {} }));
    expect([running.includes('Resend code (00:00:45)'), running.includes('role="button"')]).toEqual([true, false]);
    const done = html(createElement(ResendLine, { remaining: 0, onPress: () => {} }));
    expect([done.includes('Resend code'), done.includes('('), done.includes('role="button"')]).toEqual([true, false, true]);
  });
});
