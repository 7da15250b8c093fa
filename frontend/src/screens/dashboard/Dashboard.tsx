// The dashboard: the status block, the server card, the OpenVPN traffic figures and the connect
// button.
import { useEffect, useMemo, useRef, useState } from 'react';

import { addEventListener, isDesktopHost, removeEventListener } from '../../bridge';
import { CountryFlag } from '../../components/CountryFlag';
import { GlassPanel } from '../../components/GlassPanel';
import { Icon, type IconName } from '../../components/Icon';
import { StarfieldBackground } from '../../components/StarfieldBackground';
import { useI18n } from '../../i18n/I18nProvider';
import { navigation } from '../../navigation/navigator';
import { dashboardStore, useAppStore, useConnectionStore, useDashboardStore } from '../../stores';
import { alpha } from '../../theme/colorHelpers';
import { COUNTRY_KEYS } from '../../theme/countries';
import { fontFamily } from '../../theme/scales';
import { theme } from '../../theme/theme';
import { useConnectionManager } from '../../vpn/ConnectionManagerObserver';
import { serverService } from '../../vpn/serverService';
import { buttonState } from './buttonState';
import { ConnectButton } from './ConnectButton';
import { elapsedText, formatBytes } from './format';
import { pressConnectButton } from './pressConnect';
import { followConnectedServer, LOADING_CARD, type CardInfo } from './serverCardInfo';
import { CONNECTING_LINES, IDLE_PAIRS, pickOne, statusWords } from './statusTexts';

function ConnectionStatusBlock({ state, connectionTime }: { state: string; connectionTime: number }) {
  const { _ } = useI18n();
  const idle = useMemo(() => pickOne(IDLE_PAIRS), []);
  const [line, setLine] = useState(() => pickOne(CONNECTING_LINES));
  const previous = useRef(state);
  useEffect(() => {
    if (state === 'connecting' && previous.current !== 'connecting') setLine(pickOne(CONNECTING_LINES));
    previous.current = state;
  }, [state]);
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [state, connectionTime]);
  const words = statusWords(state, idle, line, elapsedText(state, connectionTime, now, _('Not Connected')));
  return (
    <div style={{ height: 100, marginBottom: 12, display: 'flex', flexDirection: 'column', alignItems: 'center', justifyContent: 'center', textAlign: 'center' }}>
      <span data-testid="status-label" style={{ fontFamily: fontFamily(500), fontSize: 13, letterSpacing: 0.8, textTransform: 'uppercase', color: theme.colors.text.secondary }}>
        {_(words.label)}
      </span>
      <h1
        data-testid="status-text"
        style={{ fontFamily: fontFamily(400), fontSize: 28, margin: '6px 0 0', color: theme.colors.text.primary, maxWidth: '100%', overflowWrap: 'anywhere', display: '-webkit-box', WebkitLineClamp: 2, WebkitBoxOrient: 'vertical', overflow: 'hidden', textOverflow: 'ellipsis' }}
      >
        {state === 'connected' ? words.text : _(words.text)}
      </h1>
    </div>
  );
}

function ServerCardFrame({ children, top = 16, onPress }: { children: React.ReactNode; top?: number; onPress: () => void }) {
  const [hovered, setHovered] = useState(false);
  return (
    <GlassPanel
      intensity={24}
      style={{
        width: '90%',
        marginTop: top,
        borderRadius: 16,
        boxShadow: `0 6px 20px ${theme.isDark ? '#000' : 'rgba(100, 80, 160, 0.22)'}`,
        ...(hovered ? { background: alpha(theme.colors.background.secondary, 0.9) } : {}),
      }}
      innerStyle={{ padding: 16, display: 'flex', alignItems: 'center', cursor: 'pointer' }}
    >
      <div
        role="button"
        tabIndex={0}
        onClick={onPress}
        onPointerEnter={() => setHovered(true)}
        onPointerLeave={() => setHovered(false)}
        onFocus={() => setHovered(true)}
        onBlur={() => setHovered(false)}
        style={{ display: 'flex', alignItems: 'center', width: '100%' }}
      >
        {children}
      </div>
    </GlassPanel>
  );
}

function GlobeBadge() {
  return (
    <div style={{ width: 44, height: 44, display: 'flex', alignItems: 'center', justifyContent: 'center' }}>
      <div style={{ width: 36, height: 36, borderRadius: 10, background: alpha(theme.colors.accent, 0.12), display: 'flex', alignItems: 'center', justifyContent: 'center' }}>
        <Icon name="web" size={20} color={theme.colors.accent} />
      </div>
    </div>
  );
}

function NotConnectedCard() {
  const { _ } = useI18n();
  return (
    <ServerCardFrame onPress={() => navigation.navigate('Server')}>
      <GlobeBadge />
      <div style={{ flex: 1, paddingLeft: 8 }}>
        <div style={{ fontFamily: fontFamily(400), fontSize: 16, color: theme.colors.text.primary }}>{_('Not Connected')}</div>
        <div style={{ fontFamily: fontFamily(300), fontSize: 12, color: theme.colors.text.secondary }}>{_('select server')}</div>
      </div>
      <div style={{ width: 30 }}>
        <Icon name="chevron-right" size={40} color={theme.colors.text.secondary} />
      </div>
    </ServerCardFrame>
  );
}

function ConnectedServerCard({ connectedTo }: { connectedTo: string }) {
  const { _, locale } = useI18n();
  const [info, setInfo] = useState<CardInfo>(LOADING_CARD);
  useEffect(
    () =>
      followConnectedServer(
        connectedTo,
        (id) => serverService.getServerData(id),
        (code) => (COUNTRY_KEYS[code] ? _(COUNTRY_KEYS[code]) : undefined),
        setInfo,
      ),
    // The language changes the country names: the look-up starts again.
    [connectedTo, locale],
  );
  const tableName = COUNTRY_KEYS[info.flag.toUpperCase()] ? _(COUNTRY_KEYS[info.flag.toUpperCase()]) : '';
  const heading = info.country === 'Loading...' ? _('Loading...') : info.country || tableName || _('Connected');
  const city = info.city && info.city !== 'Loading...' ? info.city : _('Loading...');
  return (
    <ServerCardFrame top={0} onPress={() => navigation.navigate('Server')}>
      {info.flag === 'default_flag' ? <GlobeBadge /> : <CountryFlag flag={info.flag} style={{ width: 50, height: 32, borderRadius: 4, objectFit: 'cover' }} />}
      <div data-testid="server-card" style={{ flex: 1, padding: '0 8px 0 12px', display: 'flex', flexDirection: 'column', gap: 4 }}>
        <div style={{ fontFamily: fontFamily(500), fontSize: 16, color: theme.colors.text.primary }}>{heading}</div>
        <div style={{ fontFamily: fontFamily(400), fontSize: 12, color: theme.colors.text.secondary }}>{city}</div>
      </div>
      <div style={{ width: 32 }}>
        <Icon name="chevron-right" size={32} color={theme.colors.text.secondary} />
      </div>
    </ServerCardFrame>
  );
}

function SpeedFigure({ icon, label, figure }: { icon: IconName; label: string; figure: unknown }) {
  const { _ } = useI18n();
  const [value, unit] = typeof figure === 'number' ? formatBytes(figure) : ['0', 'Byte'];
  return (
    <div style={{ flex: 1, display: 'flex', alignItems: 'center', justifyContent: 'center' }}>
      <Icon name={icon} size={24} color={theme.colors.text.secondary} />
      <div style={{ marginLeft: 20 }}>
        <div style={{ fontFamily: fontFamily(300), fontSize: 12, color: theme.colors.text.secondary }}>{_(label)}</div>
        <div style={{ fontFamily: fontFamily(500), fontSize: 16, color: theme.colors.text.primary }}>
          {value} {_(unit)}
          {isDesktopHost() ? '' : '/s'}
        </div>
      </div>
    </div>
  );
}

export function SpeedStatistics({ connectionMode, state }: { connectionMode: string; state: string }) {
  const info = useDashboardStore((store) => store.connectionInfo);
  useEffect(() => {
    if (state !== 'connected' || !isDesktopHost()) return;
    const onStatus = (payload: unknown) => {
      const { read, written } = (payload ?? {}) as { read?: unknown; written?: unknown };
      dashboardStore.getState().setConnectionInfo({ DownloadSpeed: written as string, UploadSpeed: read as string });
    };
    addEventListener('status', onStatus);
    return () => removeEventListener('status', onStatus);
  }, [state]);
  if (connectionMode === 'wireguard') return null;
  return (
    <div style={{ display: 'flex', width: '90%', marginTop: 16 }}>
      <SpeedFigure icon="arrow-down-circle-outline" label="Download" figure={info.DownloadSpeed} />
      <div style={{ width: 1, background: theme.colors.separator }} />
      <SpeedFigure icon="arrow-up-circle-outline" label="Upload" figure={info.UploadSpeed} />
    </div>
  );
}

export function Dashboard() {
  const { _ } = useI18n();
  const manager = useConnectionManager();
  const backendConnected = useAppStore((state) => state.backendConnected);
  const connectedTo = useConnectionStore((state) => state.connectedTo);
  const state = manager.CONNECTION_STATE || 'disconnected';
  const actions = { ...manager, backendConnected, _ };
  return (
    <StarfieldBackground>
      <div style={{ height: '100%', display: 'flex', flexDirection: 'column' }}>
        <div style={{ flex: 1, position: 'relative', zIndex: 1 }}>
          <div
            style={{
              position: 'absolute',
              top: '48%',
              left: 0,
              right: 0,
              margin: '0 auto',
              padding: '0 20px',
              maxWidth: theme.layout.maxWidth,
              transform: 'translateY(-50%)',
              display: 'flex',
              flexDirection: 'column',
              alignItems: 'center',
            }}
          >
            <ConnectionStatusBlock state={state} connectionTime={manager.connectionTime} />
            {state === 'disconnected' ? <NotConnectedCard /> : <ConnectedServerCard connectedTo={connectedTo} />}
            {state === 'connected' && <SpeedStatistics connectionMode={manager.connectionMode} state={state} />}
          </div>
        </div>
        <div style={{ flex: 1, display: 'flex', alignItems: 'center', justifyContent: 'center' }}>
          <ConnectButton state={buttonState(backendConnected, state)} onRelease={() => void pressConnectButton(actions)} />
        </div>
      </div>
    </StarfieldBackground>
  );
}
