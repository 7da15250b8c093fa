// The version gate's screens: banned device, maintenance, unreachable backend and unsupported
// versions, each the about logo with a mark, a title and a text.
import { useEffect, useState } from 'react';

import { BackendStateStore } from '../api';
import { Icon } from '../components/Icon';
import { useI18n } from '../i18n/I18nProvider';
import { useWindowSize } from '../navigation/useWindowSize';
import { useAppStore } from '../stores';
import { images } from '../theme/images';
import { unsupportedStyles } from '../theme/styles';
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
      style={unsupportedStyles.screen}
    >
      <div style={{ position: 'relative', width: size, height: size, maxWidth: width.maxWidth, marginTop: 25 }}>
        <img
          src={images.aboutLogo.src}
          alt=""
          draggable={false}
          style={unsupportedStyles.logo}
        />
        {mark && (
          <div style={unsupportedStyles.mark}>
            <Icon name={mark === 'broken' ? 'alert-remove-outline' : 'hammer-wrench'} size={64} color={mark === 'broken' ? c.error : c.accent} />
          </div>
        )}
      </div>
      <h2 style={unsupportedStyles.title}>{title}</h2>
      <p style={unsupportedStyles.text}>{text}</p>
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
