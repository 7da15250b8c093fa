// The navigation root: the tab layout under 500 px, the drawer layout from 500 px (permanent from
// 920 px), both over our navigator. Every layout hands the navigator to the backend layer, which
// is how the tray, push messages and deep links navigate.
import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';

import { shownUserName, useUserContext } from '../account';
import { BackendStateStore } from '../api';
import { isDesktopHost } from '../bridge';
import { GlassPanel } from '../components/GlassPanel';
import { Icon, type IconName } from '../components/Icon';
import { useI18n } from '../i18n/I18nProvider';
import { alpha } from '../theme/colorHelpers';
import { fontFamily } from '../theme/scales';
import { commonStyles } from '../theme/styles';
import { theme } from '../theme/theme';
import { CustomTabHeader, DragTitle, HamburgerButton, MinimizeButton } from './chrome';
import { chooseLayout, drawerEntries, entryAfterLayoutSwitch, TAB_BAR, tabIndicator, visibleTabs, type Layout } from './layout';
import { navigation, navigatorStore, pressDrawerItem, pressTab, longPressTab, useNavigatorStore } from './navigator';
import { TAB_ACCENTS } from './routes';
import { getScreenConfig, REGISTERED_ROUTES, type ScreenRecord } from './screens';
import { useWindowSize } from './useWindowSize';

function iconOf(record: ScreenRecord, isEphemeral: boolean): IconName | undefined {
  return record.getDynamicIcon ? record.getDynamicIcon({ isEphemeral }) : record.icon;
}

function Content({ record }: { record: ScreenRecord | undefined }) {
  const Screen = record?.component;
  return <div style={{ position: 'absolute', inset: 0, overflowY: 'auto', overflowX: 'hidden' }}>{Screen && <Screen />}</div>;
}

function TabCell({ route, selected, icon }: { route: string; selected: boolean; icon?: IconName }) {
  const [hovered, setHovered] = useState(false);
  const colour = selected ? (TAB_ACCENTS[route] ?? theme.colors.accent) : theme.colors.text.secondary;
  return (
    <div
      role="tab"
      aria-selected={selected}
      aria-label={route}
      tabIndex={0}
      data-tab={route}
      onClick={() => pressTab(route)}
      onContextMenu={(event) => {
        event.preventDefault();
        longPressTab(route);
      }}
      onPointerEnter={() => setHovered(true)}
      onPointerLeave={() => setHovered(false)}
      onFocus={() => setHovered(true)}
      onBlur={() => setHovered(false)}
      style={{
        flex: 1,
        height: 48,
        margin: '8px 6px',
        borderRadius: 16,
        cursor: 'pointer',
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        position: 'relative',
        backgroundColor: hovered && !selected ? theme.colors.surface.hover : 'transparent',
      }}
    >
      {icon && <Icon name={icon} size={24} color={colour} />}
    </div>
  );
}

function CustomTabBar({ routes, current, width, isEphemeral, records }: { routes: string[]; current: string; width: number; isEphemeral: boolean; records: Record<string, ScreenRecord> }) {
  const selectedIndex = routes.indexOf(current);
  const last = useRef<{ width: number; x: number } | null>(null);
  const indicator = tabIndicator(width, routes.length, selectedIndex);
  if (indicator) last.current = indicator;
  const shown = indicator ?? last.current;
  return (
    <GlassPanel
      intensity={50}
      style={{
        ...commonStyles.glassBar,
        position: 'absolute',
        left: 16,
        right: 16,
        bottom: TAB_BAR.bottom,
        borderRadius: 22,
        zIndex: 10,
        boxShadow: `0 -4px 20px ${theme.isDark ? '#000000' : 'rgba(100, 80, 160, 0.22)'}`,
      }}
      innerStyle={{ height: TAB_BAR.height, display: 'flex', flexDirection: 'row' }}
    >
      {shown && (
        <div
          data-tab-indicator
          style={{
            position: 'absolute',
            top: 4,
            left: 0,
            height: 56,
            width: shown.width,
            borderRadius: 14,
            backgroundColor: theme.isDark ? 'rgba(255, 255, 255, 0.08)' : 'rgba(160, 145, 210, 0.09)',
            transform: `translateX(${shown.x}px)`,
            transition: 'transform 0.35s cubic-bezier(0.34, 1.56, 0.64, 1), width 0.2s',
          }}
        />
      )}
      {routes.map((route) => (
        <TabCell key={route} route={route} selected={route === current} icon={iconOf(records[route], isEphemeral)} />
      ))}
    </GlassPanel>
  );
}

function TabLayout({ width, records, isLoggedIn, isEphemeral }: { width: number; records: Record<string, ScreenRecord>; isLoggedIn: boolean; isEphemeral: boolean }) {
  const stack = useNavigatorStore((state) => state.stack);
  const current = stack[stack.length - 1].name;
  const record = records[current];
  const tabs = visibleTabs(REGISTERED_ROUTES, isLoggedIn);
  return (
    <div style={{ position: 'relative', flex: 1 }}>
      <Content record={record} />
      <CustomTabHeader title={record?.title || record?.tabBarLabel || current} />
      <CustomTabBar routes={tabs} current={current} width={width} isEphemeral={isEphemeral} records={records} />
    </div>
  );
}

function DrawerProfileHeader({ userName, email }: { userName: string; email: string }) {
  const { _ } = useI18n();
  const ephemeralDomain = `@${BackendStateStore.Auth.EPHEMERAL_DOMAIN}`;
  return (
    <div role="button" tabIndex={0} onClick={() => navigation.reset('MyAccount')} style={{ padding: 16, textAlign: 'center', cursor: 'pointer' }}>
      <div style={{ width: 120, height: 120, borderRadius: 60, margin: '0 auto 12px', backgroundColor: theme.colors.surface.card, display: 'flex', alignItems: 'center', justifyContent: 'center' }}>
        <Icon name="account" size={64} color={theme.colors.text.secondary} />
      </div>
      <div style={{ fontFamily: fontFamily(500), fontSize: 20, color: theme.colors.text.primary, maxWidth: 200, margin: '0 auto', whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' }}>
        {shownUserName(userName, _)}
      </div>
      {!email.endsWith(ephemeralDomain) && <div style={{ fontFamily: fontFamily(400), fontSize: 12, color: theme.colors.text.secondary }}>{email}</div>}
    </div>
  );
}

function DrawerMenuItem({ route, record, selected, isEphemeral }: { route: string; record: ScreenRecord; selected: boolean; isEphemeral: boolean }) {
  const [hovered, setHovered] = useState(false);
  const c = theme.colors;
  const tint = selected ? c.accent : hovered ? alpha(c.text.primary, 0.78) : alpha(c.text.primary, 0.68);
  const icon = record.drawerIcon ?? iconOf(record, isEphemeral);
  return (
    <div
      role="menuitem"
      tabIndex={0}
      data-drawer-item={route}
      onClick={() => pressDrawerItem(route)}
      onPointerEnter={() => setHovered(true)}
      onPointerLeave={() => setHovered(false)}
      onFocus={() => setHovered(true)}
      onBlur={() => setHovered(false)}
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 32,
        margin: '4px 10px',
        padding: 8,
        borderRadius: 4,
        cursor: 'pointer',
        backgroundColor: selected ? alpha(c.accent, 0.12) : hovered ? c.surface.hover : 'transparent',
        boxShadow: selected || hovered ? '0 2px 2.62px rgba(0, 0, 0, 0.23)' : undefined,
      }}
    >
      {icon ? <Icon name={icon} size={24} color={tint} /> : <span style={{ width: 24 }} />}
      <span style={{ fontFamily: fontFamily(500), fontSize: 15, color: tint, whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' }}>
        {record.title || record.tabBarLabel || route}
      </span>
    </div>
  );
}

function DrawerLayout({ layout, width, height, records, isLoggedIn, isEphemeral, showAvatar, userName, email }: {
  layout: Layout;
  width: number;
  height: number;
  records: Record<string, ScreenRecord>;
  isLoggedIn: boolean;
  isEphemeral: boolean;
  showAvatar: boolean;
  userName: string;
  email: string;
}) {
  const stack = useNavigatorStore((state) => state.stack);
  const drawerOpen = useNavigatorStore((state) => state.drawerOpen);
  const current = stack[stack.length - 1].name;
  const record = records[current];
  const open = layout.permanent || drawerOpen;
  const [hovered, setHovered] = useState(false);
  const drawer = (
    <nav
      style={{
        width: 280,
        flexShrink: 0,
        height: '100%',
        boxSizing: 'border-box',
        paddingTop: 16,
        backgroundColor: theme.colors.surface.overlay,
        borderRight: `1px solid ${theme.colors.border.primary}`,
        display: 'flex',
        flexDirection: 'column',
      }}
    >
      {showAvatar && isLoggedIn && !isEphemeral && <DrawerProfileHeader userName={userName} email={email} />}
      <div style={{ maxHeight: (height * 3) / 5, overflowY: 'auto' }}>
        {drawerEntries(REGISTERED_ROUTES, isLoggedIn).map((entry, i) =>
          entry.kind === 'separator' ? (
            <div key={`separator${i}`} style={{ borderTop: `1px solid ${theme.colors.border.primary}`, width: '90%', margin: '10px auto' }} />
          ) : (
            <DrawerMenuItem key={entry.route} route={entry.route} record={records[entry.route]} selected={entry.route === current} isEphemeral={isEphemeral} />
          ),
        )}
      </div>
    </nav>
  );
  return (
    <div style={{ position: 'relative', flex: 1, display: 'flex', flexDirection: 'row' }}>
      {layout.permanent && drawer}
      <div style={{ position: 'relative', flex: 1, minWidth: 0 }}>
        <Content record={record} />
        <header
          onPointerEnter={() => setHovered(true)}
          onPointerLeave={() => setHovered(false)}
          style={{
            position: 'absolute',
            top: 0,
            left: 0,
            right: 0,
            maxWidth: width,
            height: 64,
            display: 'flex',
            alignItems: 'center',
            zIndex: 10,
            ...commonStyles.glassBar,
            backdropFilter: 'blur(20px)',
            WebkitBackdropFilter: 'blur(20px)',
            borderBottom: `1px solid ${theme.colors.surface.glassBorder}`,
          }}
        >
          {!layout.permanent && <HamburgerButton />}
          <div style={{ flex: 1, minWidth: 0, maxWidth: width - 140, height: '100%', margin: '0 auto' }}>
            <DragTitle title={record?.title || current} hovered={hovered} />
          </div>
          <div style={{ width: 50, display: 'flex', justifyContent: 'center' }}>{isDesktopHost() && <MinimizeButton />}</div>
        </header>
      </div>
      {!layout.permanent && open && (
        <div style={{ position: 'absolute', inset: 0, zIndex: 20, display: 'flex' }}>
          {drawer}
          <div style={{ flex: 1, background: 'rgba(0, 0, 0, 0.5)' }} onClick={() => navigation.closeDrawer()} />
        </div>
      )}
    </div>
  );
}

export function NavigationRoot(): ReactNode {
  const { width, height } = useWindowSize();
  const { _, locale } = useI18n();
  const user = useUserContext();
  const [showAvatar, setShowAvatar] = useState(true);
  const layout = chooseLayout(width);
  const records = useMemo(() => getScreenConfig(_), [_, locale]);

  useEffect(() => {
    let live = true;
    BackendStateStore.isAvatarEnabled()
      .then((enabled) => live && setShowAvatar(Boolean(enabled)))
      .catch(() => live && setShowAvatar(false));
    return () => {
      live = false;
    };
  }, []);

  // The other layout's navigation state is not kept, but the screen shown stays when it can.
  useEffect(() => {
    const shown = entryAfterLayoutSwitch(navigation.getCurrentRoute(), layout.kind, REGISTERED_ROUTES);
    navigatorStore.setState({ stack: [shown], drawerOpen: false });
    BackendStateStore.setNavigation(navigation);
    return () => BackendStateStore.setNavigation(null);
  }, [layout.kind]);

  if (layout.kind === 'tab') return <TabLayout width={width} records={records} isLoggedIn={user.isLoggedIn} isEphemeral={user.isEphemeral} />;
  return (
    <DrawerLayout
      layout={layout}
      width={width}
      height={height}
      records={records}
      isLoggedIn={user.isLoggedIn}
      isEphemeral={user.isEphemeral}
      showAvatar={showAvatar}
      userName={user.userName}
      email={user.email}
    />
  );
}
