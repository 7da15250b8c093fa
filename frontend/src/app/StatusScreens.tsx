// The version gate's screens: banned device, maintenance, unreachable backend and unsupported
// versions, each the about logo with a mark, a title and a text.
import { useEffect, useState } from 'react';

import { BackendStateStore } from '../api';
import { Icon } from '../components/Icon';
import { useI18n } from '../i18n/I18nProvider';
import { useWindowSize } from '../navigation/useWindowSize';
import { useAppStore } from '../stores';
import { images } from '../theme/images';
import { fontFamily } from '../theme/scales';
import { theme } from '../theme/theme';

type Mark = 'broken' | 'maintenance' | null;

// The branding text once the app config is there; "the app" until then.
function useBrandName(): string {
  const { _ } = useI18n();
  const [brand, setBrand] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    BackendStateStore.getConfigByKey<string>('BRANDING')
      .then((text) => live && typeof text === 'string' && text !== '' && setBrand(text))
      .catch(() => {});
    return () => {
      live = false;
    };
  }, []);
  return brand ?? _('the app');
}

function StatusScreen({ title, text, mark }: { title: string; text: string; mark: Mark }) {
  const { height } = useWindowSize();
  const width = useAppStore((state) => state.width);
  const size = ((height / 3) * 1.3) / 2;
  const c = theme.colors;
  return (
    <div
      data-status-screen
      style={{
        position: 'absolute',
        inset: 0,
        zIndex: 30,
        display: 'flex',
        flexDirection: 'column',
        alignItems: 'center',
        padding: '25px 24px',
        boxSizing: 'border-box',
        backgroundColor: c.background.primary,
      }}
    >
      <div style={{ position: 'relative', width: size, height: size, maxWidth: width.maxWidth, marginTop: 25 }}>
        <img
          src={images.aboutLogo.src}
          alt=""
          draggable={false}
          style={{ width: '100%', height: '100%', objectFit: 'contain', filter: `drop-shadow(4px 4px 9.46px ${c.text.secondary}38)` }}
        />
        {mark && (
          <div style={{ position: 'absolute', right: -50, top: -50 }}>
            <Icon name={mark === 'broken' ? 'alert-remove-outline' : 'hammer-wrench'} size={64} color={mark === 'broken' ? c.error : c.accent} />
          </div>
        )}
      </div>
      <h2 style={{ fontFamily: fontFamily(500), fontWeight: 500, fontSize: 20, color: c.text.primary, textAlign: 'center', margin: '40px 0 16px' }}>{title}</h2>
      <p style={{ fontFamily: fontFamily(300), fontSize: 16, lineHeight: '24px', color: c.text.secondary, textAlign: 'center', margin: 0, maxWidth: 500 }}>{text}</p>
    </div>
  );
}

interface Texts {
  text?: string;
  p?: string;
}

export function BannedDevice({ text, p }: Texts) {
  const { _ } = useI18n();
  return (
    <StatusScreen
      title={text ?? _('Banned Device')}
      text={p ?? _('You were banned from using this app, please contact our support if you think this is an error.')}
      mark="broken"
    />
  );
}

export function MaintenanceMode({ text, p }: Texts) {
  const { _ } = useI18n();
  return <StatusScreen title={text ?? _('Maintenance Mode')} text={p ?? _('We are currently under maintenance, please try again later.')} mark="maintenance" />;
}

export function BackendUnhealthy({ text, p }: Texts) {
  const { _ } = useI18n();
  return (
    <StatusScreen
      title={text ?? _('Something went wrong...')}
      text={p ?? _('We could not connect to our Servers, please make sure you are connected to the internet and try again.')}
      mark="broken"
    />
  );
}

export function UnsupportedNativeVersion({ text, p }: Texts) {
  const { _ } = useI18n();
  const brand = useBrandName();
  return (
    <StatusScreen
      title={text ?? _('App Version unsupported')}
      text={p ?? _('You need to update the app to the latest version to continue to use %s', [brand])}
      mark={null}
    />
  );
}

export function UnsupportedBundleVersion({ text, p }: Texts) {
  const { _ } = useI18n();
  const brand = useBrandName();
  return <StatusScreen title={text ?? _('Version unsupported')} text={p ?? _('We will update %s to the latest version now', [brand])} mark={null} />;
}
