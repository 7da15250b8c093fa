// The server list: the grouping selector, the groups with their cards (multi-location cards open
// to their locations), a ping per server, pull to refresh, and a press that connects.
import { useEffect, useRef, useState } from 'react';

import { CountryFlag } from '../../components/CountryFlag';
import { GlassPanel } from '../../components/GlassPanel';
import { Icon } from '../../components/Icon';
import { StarfieldBackground } from '../../components/StarfieldBackground';
import { useI18n } from '../../i18n/I18nProvider';
import { useWindowSize } from '../../navigation/useWindowSize';
import { serverStore, useServerStore } from '../../stores';
import { cardStyles, circleStyles, getServerIconState, getServerRowState, getServerSubRowState, multiLocationDivider } from '../../theme/cardStyles';
import { COUNTRY_KEYS } from '../../theme/countries';
import { layout } from '../../theme/layoutStyles';
import { fontFamily } from '../../theme/scales';
import { theme } from '../../theme/theme';
import { useConnectionManager } from '../../vpn/ConnectionManagerObserver';
import type { ServerEntry } from '../../vpn/serverService';
import { regionId } from '../../vpn/serverService';
import { loadServers, pullToRefresh, setLastGrouping } from './loadServers';
import { PingIndicator } from './PingIndicator';
import { pressServer } from './pressServer';
import { ServerGroupSelector } from './ServerGroupSelector';
import { GROUP_TEXTS, groupTitle, type GroupedEntry } from './serverGroups';

export function SelectionCircle({ active, filled, arrow, open, hover }: { active: boolean; filled?: boolean; arrow?: boolean; open?: boolean; hover?: boolean }) {
  if (arrow) return <Icon name={open ? 'chevron-up' : 'chevron-down'} size={24} color={theme.colors.text.secondary} />;
  const colour = active ? circleStyles.active : hover ? circleStyles.hover : circleStyles.idle;
  return (
    <div data-selection-circle style={{ ...circleStyles.circle, borderColor: colour }}>
      {(active || filled) && <div style={{ ...circleStyles.dot, background: colour }} />}
    </div>
  );
}

function countryTitle(entry: ServerEntry, _: (key: string) => string): string {
  const code = String(entry['country-iso-code'] ?? '').toUpperCase();
  return COUNTRY_KEYS[code] ? _(COUNTRY_KEYS[code]) : String(entry['name-pretty'] ?? code);
}

function PingLine({ entry }: { entry: ServerEntry }) {
  return (
    <span>
      <PingIndicator ip={entry.ip} subdomain={String(entry.subdomain ?? '')} distance={Number(entry.distance ?? 0)} />
      {` - ${String(entry.city ?? '')}`}
    </span>
  );
}

export function LocationRow({ location, active, last, onPress }: { location: ServerEntry & { id: string }; active: boolean; last: boolean; onPress: (id: string) => void }) {
  const [hover, setHover] = useState(false);
  return (
    <div
      role="button"
      tabIndex={0}
      data-server={location.id}
      onClick={() => onPress(location.id)}
      onPointerEnter={() => setHover(true)}
      onPointerLeave={() => setHover(false)}
      style={{ ...cardStyles.subRow, ...getServerSubRowState({ isActive: active, isHover: hover, isLast: last }) }}
    >
      <div style={cardStyles.textColumn}>
        <PingLine entry={location} />
      </div>
      <div style={cardStyles.end}>
        <SelectionCircle active={active} hover={hover} />
      </div>
    </div>
  );
}

export function ServerCard({ entry, onPress }: { entry: GroupedEntry; onPress: (id: string) => void }) {
  const { _ } = useI18n();
  const { width } = useWindowSize();
  const { connectedTo, CONNECTION_STATE } = useConnectionManager();
  const locations = (Array.isArray(entry.locations) ? entry.locations : []).map((location) => ({ ...location, id: regionId(location) }));
  const multi = locations.length > 1;
  const holdsConnection = locations.some((location) => location.id === connectedTo);
  const active = (connectedTo === entry.id && CONNECTION_STATE === 'connected') || holdsConnection;
  const [open, setOpen] = useState(active);
  const [hover, setHover] = useState(false);
  useEffect(() => {
    if (active) setOpen(true);
  }, [active]);
  const connecting = connectedTo === entry.id && CONNECTION_STATE === 'connecting';
  return (
    <GlassPanel intensity={20} style={{ ...cardStyles.card, ...getServerRowState({ isActive: active, isHover: hover, isConnecting: connecting, isMultiLocation: multi, isOpen: open }) }}>
      <div
        role="button"
        tabIndex={0}
        data-server={entry.id}
        onClick={() => (multi ? setOpen(!open) : onPress(entry.id))}
        onPointerEnter={() => setHover(true)}
        onPointerLeave={() => setHover(false)}
        style={cardStyles.row}
      >
        <div style={{ ...cardStyles.iconBox, ...getServerIconState({ isHover: hover, isActive: active }) }}>
          {connecting ? <span className="halvane-spinner" style={{ width: 24, height: 24 }} /> : <CountryFlag flag={String(entry['country-iso-code'] ?? '')} style={cardStyles.icon} />}
        </div>
        <div style={{ ...cardStyles.textColumn, maxWidth: Math.min(width, 600) - 216 }}>
          <div style={cardStyles.title}>{countryTitle(entry, _)}</div>
          <div style={cardStyles.detail}>{multi ? _('Multiple locations') : <PingLine entry={entry} />}</div>
        </div>
        <div style={cardStyles.end}>
          <SelectionCircle active={active} arrow={multi} open={open} hover={hover} />
        </div>
      </div>
      {multi && open && <div style={multiLocationDivider.divider} />}
      {multi &&
        open &&
        locations.map((location, i) => (
          <LocationRow key={location.id} location={location} active={connectedTo === location.id} last={i === locations.length - 1} onPress={onPress} />
        ))}
    </GlassPanel>
  );
}

function GroupHeading({ groupKey }: { groupKey: string }) {
  const { _ } = useI18n();
  const title = groupTitle(groupKey);
  if (title === null) return null;
  const description = GROUP_TEXTS[groupKey]?.description;
  return (
    <div style={cardStyles.groupHeading}>
      <div style={cardStyles.groupTitle}>{_(title)}</div>
      {description && <div style={cardStyles.groupDescription}>{_(description)}</div>}
    </div>
  );
}

// Pulling the list down past 70 px at its top refreshes it.
function usePullToRefresh() {
  const start = useRef<number | null>(null);
  return {
    onPointerDown: (event: React.PointerEvent<HTMLDivElement>) => {
      start.current = event.currentTarget.scrollTop === 0 ? event.clientY : null;
    },
    onPointerUp: (event: React.PointerEvent<HTMLDivElement>) => {
      if (start.current !== null && event.clientY - start.current > 70 && !serverStore.getState().refreshing) void pullToRefresh();
      start.current = null;
    },
  };
}

export function ServerListScreen() {
  const { _ } = useI18n();
  const { width } = useWindowSize();
  const manager = useConnectionManager();
  const servers = useServerStore((state) => state.servers) as Record<string, GroupedEntry[]>;
  const serverList = useServerStore((state) => state.serverList) as ServerEntry[];
  const groupBy = useServerStore((state) => state.groupBy);
  const refreshing = useServerStore((state) => state.refreshing);
  const pull = usePullToRefresh();
  useEffect(() => {
    setLastGrouping(groupBy);
    void loadServers().catch((error: unknown) => console.error('loadServers error:', error));
  }, [groupBy]);
  const press = (id: string) => void pressServer(id, { ...manager, serverList, _ });
  const keys = Object.keys(servers);
  return (
    <StarfieldBackground background="false">
      <div {...pull} style={{ ...layout.scroll, padding: '82px 16px 70px' }}>
        <div style={{ maxWidth: Math.min(width, 600), margin: '0 auto' }}>
          {refreshing && (
            <div style={{ display: 'flex', justifyContent: 'center', marginBottom: 12 }}>
              <span className="halvane-spinner" style={{ width: 24, height: 24 }} />
            </div>
          )}
          {keys.length === 0 ? (
            <div style={{ display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 12, marginTop: 60, color: theme.colors.text.secondary, fontFamily: fontFamily(400) }}>
              <span className="halvane-spinner" style={{ width: 40, height: 40 }} />
              {_('Loading Servers')}
            </div>
          ) : (
            <>
              <ServerGroupSelector grouping={groupBy} setGrouping={(grouping) => serverStore.getState().setGroupBy(grouping)} />
              {keys.map((key) => (
                <section key={key}>
                  <GroupHeading groupKey={key} />
                  {servers[key].map((entry) => (
                    <ServerCard key={`${key}-${entry.id}`} entry={entry} onPress={press} />
                  ))}
                </section>
              ))}
            </>
          )}
        </div>
      </div>
    </StarfieldBackground>
  );
}
