// Device linking (routes "SignIn" and "ConnectDevice"): the code to enter on the provider's
// website, fetched again on a press of its card.
import { useCallback, useEffect, useState } from 'react';

import { BackendStateStore } from '../../api/BackendStateStore';
import { GlassPanel } from '../../components/GlassPanel';
import { Icon } from '../../components/Icon';
import { StarfieldBackground } from '../../components/StarfieldBackground';
import { useI18n } from '../../i18n/I18nProvider';
import { useWindowSize } from '../../navigation/useWindowSize';
import { fontFamily } from '../../theme/scales';
import { theme } from '../../theme/theme';

type CodeState = { state: 'loading' | 'ready' | 'error'; code: string };

export function ConnectDevice() {
  const { _ } = useI18n();
  const { width } = useWindowSize();
  const [code, setCode] = useState<CodeState>({ state: 'loading', code: '' });
  const fetchCode = useCallback(async () => {
    setCode({ state: 'loading', code: '' });
    try {
      const reply = (await BackendStateStore.getConnectionCode()) as { code?: unknown } | null;
      setCode(reply?.code !== undefined && reply.code !== null ? { state: 'ready', code: String(reply.code) } : { state: 'error', code: '' });
    } catch (error) {
      console.error('Failed to fetch connection code:', error);
      setCode({ state: 'error', code: '' });
    }
  }, []);
  useEffect(() => void fetchCode(), [fetchCode]);
  const text = { fontFamily: fontFamily(400), color: theme.colors.text.primary };
  const steps = [_('Open %s/connect on any browser', [BackendStateStore.getFrontendURL()]), _('Enter the code shown above'), _('Your device will be linked automatically')];
  return (
    <StarfieldBackground background="false">
      <div style={{ height: '100%', overflowY: 'auto', boxSizing: 'border-box', padding: '82px 20px 70px' }}>
        <div style={{ maxWidth: Math.min(width - 40, 500), margin: '0 auto', ...text }}>
          <div style={{ display: 'flex', alignItems: 'center', gap: 12 }}>
            <Icon name="link-variant" size={32} color={theme.colors.accent} />
            <h1 style={{ margin: 0, fontSize: 28, fontWeight: 400 }}>{_('Connect Device')}</h1>
          </div>
          <p style={{ color: theme.colors.text.secondary }}>{_('Link your device to your account in just a few steps.')}</p>
          <GlassPanel intensity={24} style={{ borderRadius: 20, margin: '20px 0' }}>
            <div role="button" tabIndex={0} onClick={() => void fetchCode()} style={{ padding: 20, cursor: 'pointer' }}>
              <div style={{ display: 'flex', alignItems: 'center', gap: 10 }}>
                <Icon name="television-classic" size={24} color={theme.colors.accent} />
                {_('Your Connection Code')}
              </div>
              <div data-testid="connection-code" style={{ textAlign: 'center', fontSize: 36, letterSpacing: 6, fontFamily: fontFamily(600), marginTop: 16 }}>
                {code.state === 'loading' ? <span className="halvane-spinner" style={{ width: 40, height: 40 }} /> : code.state === 'error' ? _('Error loading code') : code.code}
              </div>
            </div>
          </GlassPanel>
          <h2 style={{ fontSize: 18, fontWeight: 500 }}>{_('How to connect')}</h2>
          <ol style={{ color: theme.colors.text.secondary, lineHeight: '26px', paddingLeft: 20 }}>
            {steps.map((step) => (
              <li key={step}>{step}</li>
            ))}
          </ol>
        </div>
      </div>
    </StarfieldBackground>
  );
}
