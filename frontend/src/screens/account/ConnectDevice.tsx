// Device linking (routes "SignIn" and "ConnectDevice"): the code to enter on the provider's
// website, fetched again on a press of its card.
import { useCallback, useEffect, useState } from 'react';

import { BackendStateStore } from '../../api/BackendStateStore';
import { GlassPanel } from '../../components/GlassPanel';
import { Icon } from '../../components/Icon';
import { StarfieldBackground } from '../../components/StarfieldBackground';
import { useI18n } from '../../i18n/I18nProvider';
import { useWindowSize } from '../../navigation/useWindowSize';
import { connectDeviceStyles } from '../../theme/styles';
import { theme } from '../../theme/theme';
import { typography } from '../../theme/typography';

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
  const steps = [_('Open %s/connect on any browser', [BackendStateStore.getFrontendURL()]), _('Enter the code shown above'), _('Your device will be linked automatically')];
  return (
    <StarfieldBackground background="false">
      <div style={connectDeviceStyles.scroll}>
        <div style={{ ...connectDeviceStyles.column, maxWidth: Math.min(width - 40, 500) }}>
          <div style={connectDeviceStyles.header}>
            <Icon name="link-variant" size={32} color={theme.colors.accent} />
            <h1 style={{ ...typography.h1, margin: 0 }}>{_('Connect Device')}</h1>
          </div>
          <p style={connectDeviceStyles.subtitle}>{_('Link your device to your account in just a few steps.')}</p>
          <GlassPanel intensity={24} style={connectDeviceStyles.card}>
            <div role="button" tabIndex={0} onClick={() => void fetchCode()} style={connectDeviceStyles.cardBody}>
              <div style={connectDeviceStyles.cardHeader}>
                <Icon name="television-classic" size={24} color={theme.colors.accent} />
                {_('Your Connection Code')}
              </div>
              <div data-testid="connection-code" style={connectDeviceStyles.code}>
                {code.state === 'loading' ? <span className="halvane-spinner" style={{ width: 40, height: 40 }} /> : code.state === 'error' ? _('Error loading code') : code.code}
              </div>
            </div>
          </GlassPanel>
          <h2 style={connectDeviceStyles.stepsTitle}>{_('How to connect')}</h2>
          <ol style={connectDeviceStyles.steps}>
            {steps.map((step) => (
              <li key={step}>{step}</li>
            ))}
          </ol>
        </div>
      </div>
    </StarfieldBackground>
  );
}
