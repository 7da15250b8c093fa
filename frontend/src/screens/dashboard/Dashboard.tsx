// The dashboard: the status block, the server card, the OpenVPN traffic figures and the connect
// button.
import { useEffect, useMemo, useRef, useState } from 'react';

import { addEventListener, isDesktopHost, removeEventListener } from '../../bridge';
import { CountryFlag } from '../../components/CountryFlag';
import { GlassPanel } from '../../components/GlassPanel';
import { FitText } from '../../components/FitText';
import { Icon, type IconName } from '../../components/Icon';
import { StarfieldBackground } from '../../components/StarfieldBackground';
import { useI18n } from '../../i18n/I18nProvider';
import { chooseLayout, TAB_BAR_REACH } from '../../navigation/layout';
import { navigation } from '../../navigation/navigator';
import { useWindowSize } from '../../navigation/useWindowSize';
import { dashboardStore, useAppStore, useConnectionStore, useDashboardStore } from '../../stores';
import { infoCardStyles } from '../../theme/cardStyles';
import { COUNTRY_KEYS } from '../../theme/countries';
import { dashboardLayout } from '../../theme/layoutStyles';
import { lineHeights } from '../../theme/scales';
import { typography } from '../../theme/typography';
import { theme } from '../../theme/theme';
import { useConnectionManager } from '../../vpn/ConnectionManagerObserver';
import { serverService } from '../../vpn/serverService';
import { buttonState } from './buttonState';
import { ConnectButton } from './ConnectButton';
import { elapsedText, formatBytes } from './format';
import { pressConnectButton } from './pressConnect';
import { followConnectedServer, LOADING_CARD, type CardInfo } from './serverCardInfo';
import { CONNECTING_LINES, IDLE_PAIRS, pickOne, statusWords } from './statusTexts';

// The elapsed time counts while the daemon link is up; without it nobody knows whether the tunnel
// still stands, so the time stays where it was until the link returns.
function ConnectionStatusBlock({ state, connectionTime, ticking }: { state: string; connectionTime: number; ticking: boolean }) {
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
    if (!ticking) return;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [state, connectionTime, ticking]);
  const words = statusWords(state, idle, line, elapsedText(state, connectionTime, now, _('Not Connected')));
  const headline = typography.h1;
  return (
    <div style={dashboardLayout.statusBox}>
      <span data-testid="status-label" style={typography.label}>
        {_(words.label)}
      </span>
      <FitText
        testId="status-text"
        text={state === 'connected' ? words.text : _(words.text)}
        style={{ ...headline, textAlign: 'center' }}
        fontSize={headline.fontSize}
        lineHeight={lineHeights.xl}
        maxLines={2}
      />
    </div>
  );
}

function ServerCardFrame({ children, top = 16, onPress }: { children: React.ReactNode; top?: number; onPress: () => void }) {
  const [hovered, setHovered] = useState(false);
  return (
    <GlassPanel
      intensity={24}
      style={{ ...infoCardStyles.card, marginTop: top, ...(hovered ? infoCardStyles.cardHover : {}) }}
      innerStyle={infoCardStyles.inner}
    >
      <div
        role="button"
        data-card="server"
        tabIndex={0}
        onClick={onPress}
        onPointerEnter={() => setHovered(true)}
        onPointerLeave={() => setHovered(false)}
        onFocus={() => setHovered(true)}
        onBlur={() => setHovered(false)}
        style={infoCardStyles.press}
      >
        {children}
      </div>
    </GlassPanel>
  );
}

function GlobeBadge() {
  return (
    <div style={infoCardStyles.badgeSlot}>
      <div style={infoCardStyles.badge}>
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
      <div style={infoCardStyles.text}>
        <div style={infoCardStyles.title}>{_('Not Connected')}</div>
        <div style={infoCardStyles.detail}>{_('select server')}</div>
      </div>
      <div style={infoCardStyles.end}>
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
      {info.flag === 'default_flag' ? <GlobeBadge /> : <CountryFlag flag={info.flag} style={infoCardStyles.flag} />}
      <div data-testid="server-card" style={infoCardStyles.serverText}>
        <div style={infoCardStyles.serverTitle}>{heading}</div>
        <div style={infoCardStyles.serverDetail}>{city}</div>
      </div>
      <div style={infoCardStyles.serverEnd}>
        <Icon name="chevron-right" size={32} color={theme.colors.text.secondary} />
      </div>
    </ServerCardFrame>
  );
}

function SpeedFigure({ icon, label, figure, style }: { icon: IconName; label: string; figure: unknown; style: React.CSSProperties }) {
  const { _ } = useI18n();
  const [value, unit] = typeof figure === 'number' ? formatBytes(figure) : ['0', 'Byte'];
  return (
    <div style={style}>
      <Icon name={icon} size={24} color={theme.colors.text.secondary} />
      <div style={dashboardLayout.statisticsValue}>
        <div style={typography.label}>{_(label)}</div>
        <div style={infoCardStyles.serverTitle}>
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
    <div style={dashboardLayout.statisticsRow}>
      <SpeedFigure icon="arrow-down-circle-outline" label="Download" figure={info.DownloadSpeed} style={dashboardLayout.statisticsLeft} />
      <SpeedFigure icon="arrow-up-circle-outline" label="Upload" figure={info.UploadSpeed} style={dashboardLayout.statisticsRight} />
    </div>
  );
}

export function Dashboard() {
  const { _ } = useI18n();
  const manager = useConnectionManager();
  const backendConnected = useAppStore((state) => state.backendConnected);
  const connectedTo = useConnectionStore((state) => state.connectedTo);
  const state = manager.CONNECTION_STATE || 'disconnected';
  const { width } = useWindowSize();
  const actions = { ...manager, backendConnected, _ };
  return (
    <StarfieldBackground>
      <div style={{ height: '100%', display: 'flex', flexDirection: 'column' }}>
        <div style={dashboardLayout.upperHalf}>
          <div style={dashboardLayout.column}>
            <ConnectionStatusBlock state={state} connectionTime={manager.connectionTime} ticking={backendConnected} />
            {state === 'disconnected' ? <NotConnectedCard /> : <ConnectedServerCard connectedTo={connectedTo} />}
            {state === 'connected' && <SpeedStatistics connectionMode={manager.connectionMode} state={state} />}
          </div>
        </div>
        <div style={{ ...dashboardLayout.lowerHalf, paddingBottom: chooseLayout(width).kind === 'tab' ? TAB_BAR_REACH : 0 }}>
          <div style={dashboardLayout.lowerContent}>
            <ConnectButton state={buttonState(backendConnected, state)} onRelease={() => void pressConnectButton(actions)} />
          </div>
        </div>
      </div>
    </StarfieldBackground>
  );
}
