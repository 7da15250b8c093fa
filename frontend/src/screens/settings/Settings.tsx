// Settings: language, theme, desktop behaviour, VPN (with the kill switch behind "Expert
// Settings"), privacy and the update channel.
import { useEffect, useMemo, useState, type ReactNode } from 'react';
import { useStore } from 'zustand';

import { getOS, isDesktopHost } from '../../bridge';
import { GlassPanel } from '../../components/GlassPanel';
import { Icon, type IconName } from '../../components/Icon';
import { SettingsDropdown } from '../../components/SettingsDropdown';
import { StarfieldBackground } from '../../components/StarfieldBackground';
import { buildConfig } from '../../config/build';
import { useI18n } from '../../i18n/I18nProvider';
import { LOCALES } from '../../i18n/locales';
import { useWindowSize } from '../../navigation/useWindowSize';
import { STORAGE_KEYS } from '../../storage/keys';
import { setItemAsync } from '../../storage/localStore';
import { useSettingsStore, useThemeStore } from '../../stores';
import { alpha } from '../../theme/colorHelpers';
import { LANGUAGE_NAMES_STACK } from '../../theme/fonts';
import { fontFamily } from '../../theme/scales';
import { settingsStyles, switchColors } from '../../theme/settingsStyles';
import { sectionIconColors, settingIcon } from '../../theme/settingIcons';
import { theme } from '../../theme/theme';
import { themeModeService } from '../../theme/themeModeService';
import { deviceSettings } from '../../vpn/deviceSettings';
import { createSettingsModel } from './settingsModel';

function Section({ icon, title, children }: { icon: IconName; title: string; children: ReactNode }) {
  return (
    <GlassPanel intensity={24} style={settingsStyles.section}>
      <div style={settingsStyles.sectionHeader}>
        <Icon name={icon} size={18} color={alpha(sectionIconColors[icon] ?? theme.colors.accent, 0.6)} />
        <span style={settingsStyles.sectionTitle}>{title}</span>
      </div>
      {children}
    </GlassPanel>
  );
}

function Row({ keyName, title, description, control, last, onPress }: { keyName: string; title: string; description?: string; control?: ReactNode; last?: boolean; onPress?: () => void }) {
  const icon = settingIcon(keyName);
  return (
    <div data-setting={keyName} onClick={onPress} style={{ ...settingsStyles.row, ...(last ? settingsStyles.rowLast : {}), cursor: onPress ? 'pointer' : 'default' }}>
      <div style={settingsStyles.rowLine}>
        <div style={{ ...settingsStyles.iconBox, background: alpha(icon.color, 0.12) }}>
          <Icon name={icon.name} size={20} color={icon.color} />
        </div>
        <span style={settingsStyles.title} data-setting-title>
          {title}
        </span>
        {control}
      </div>
      {description && <div style={settingsStyles.description}>{description}</div>}
    </div>
  );
}

// A switch that keeps its own state, copied from `value` whenever that changes.
function Switch({ name, value, onChange }: { name: string; value: boolean; onChange: (key: string, value: boolean) => void }) {
  const [on, setOn] = useState(value);
  useEffect(() => setOn(value), [value]);
  return (
    <button
      role="switch"
      aria-checked={on}
      data-switch={name}
      onClick={(event) => {
        event.stopPropagation();
        setOn(!on);
        onChange(name, !on);
      }}
      style={{
        ...settingsStyles.switchTrack,
        ...(on ? {} : settingsStyles.switchTrackOff),
        background: on ? switchColors.trackOn : switchColors.trackOff,
        justifyContent: on ? 'flex-end' : 'flex-start',
      }}
    >
      <span style={{ ...settingsStyles.switchThumb, ...(on ? {} : settingsStyles.switchThumbOff), background: on ? switchColors.thumbOn : switchColors.thumbOff }} />
    </button>
  );
}

// As wide as the chosen entry, so the row's title keeps the rest of the line.
function Dropdown(props: { title: string; data: { id: string; name: string }[]; selected: string; onSelect: (id: string) => void; fontFamily?: string }) {
  return (
    <SettingsDropdown
      data={props.data}
      selected={props.selected}
      defaultText={props.data.find((entry) => entry.id === props.selected)?.name}
      title={props.title}
      onSelect={(entry) => props.onSelect(String(entry.id))}
      fontSize={12}
      fontColor={theme.colors.text.primary}
      fontFamily={props.fontFamily ?? fontFamily(400)}
      dropDownWidth="auto"
      dropDownStyle={{ flexShrink: 0, maxWidth: 160 }}
      animationType="fade"
      alignList="center"
    />
  );
}

export function Settings() {
  const { _, locale, setLocale } = useI18n();
  const { width } = useWindowSize();
  const model = useMemo(createSettingsModel, []);
  const state = useStore(model.store);
  const stored = useSettingsStore((store) => store.settings);
  const themeMode = useThemeStore((store) => store.themeMode);
  const [expert, setExpert] = useState(false);
  useEffect(() => {
    void model.load();
    return model.follow();
  }, [model]);

  const host = isDesktopHost();
  const linux = getOS() === 'LINUX';
  const value = (key: string, fallback = false) => (key in stored ? stored[key] === true : fallback);
  const setStored = (key: string, on: boolean) => void model.setStored(key, on);
  const channels = Object.entries(buildConfig._UPDATE_.CHANNELS).map(([id, channel]) => ({ id, name: _(channel.label), description: channel.description }));
  const channel = channels.find((entry) => entry.id === state.updateChannel);
  const themeChoices = [
    { id: 'system', name: _('System') },
    { id: 'light', name: _('Light') },
    { id: 'dark', name: _('Dark') },
  ];
  const autoConnect = (
    <Row keyName="connect_appstart" title={_('Automatically Connect')} description={_('Automatically connect to the VPN upon app launch.')} control={<Switch name="connect_appstart" value={value('connect_appstart')} onChange={setStored} />} last={!host} />
  );
  const themeRow = (
    <Row keyName="appearance" title={_('Theme')} control={<Dropdown title={_('Theme')} data={themeChoices} selected={themeMode || 'dark'} onSelect={(mode) => void themeModeService.setThemeMode(mode)} />} last={!host} />
  );
  return (
    <StarfieldBackground background="false">
      <div style={settingsStyles.scroll}>
        <div style={{ ...settingsStyles.column, width: Math.min(width, 600) }}>
          <Section icon="translate" title={_('Language')}>
            <Row
              keyName="lang"
              title={_('App Language')}
              last
              control={
                <Dropdown
                  title={_('App Language')}
                  data={LOCALES.map((info) => ({ id: info.locale, name: info.name }))}
                  fontFamily={LANGUAGE_NAMES_STACK}
                  selected={locale}
                  onSelect={(choice) => {
                    void setItemAsync(STORAGE_KEYS.language, choice);
                    setLocale(choice);
                  }}
                />
              }
            />
          </Section>
          {host ? (
            <Section icon="monitor" title={_('Desktop')}>
              {themeRow}
              {!linux && (
                <Row keyName="traymode" title={_('Enable tray-mode')} description={_('If you enable this option, the app will not appear in the taskbar and will only be accessible via the tray icon.')} control={<Switch name="traymode" value={state.traymode} onChange={setStored} />} />
              )}
              <Row keyName="autostart" title={_('Automatically Start')} description={_('Automatically launch the app upon every boot of your operating system.')} control={<Switch name="autostart" value={state.autostart} onChange={setStored} />} />
              {autoConnect}
            </Section>
          ) : (
            <>
              <Section icon="theme-light-dark" title={_('Appearance')}>
                {themeRow}
              </Section>
              <Section icon="connection" title={_('Connection')}>
                {autoConnect}
              </Section>
            </>
          )}
          <Section icon="shield-lock-outline" title={_('VPN')}>
            <Row
              keyName="vpn_protocol"
              title={_('Protocol')}
              control={<Dropdown title={_('Protocol')} data={[{ id: 'WIREGUARD', name: 'WireGuard' }]} selected={String(stored.vpn_protocol ?? 'WIREGUARD')} onSelect={(choice) => void deviceSettings.set('vpn_protocol', choice)} />}
            />
            <Row
              keyName="use_halvane_dns"
              title={_('Use Halvane DNS')}
              description={_('Route DNS queries through Halvane servers for enhanced privacy. When disabled, your system DNS will be used and your DNS provider will be able to see your real IP address.')}
              control={<Switch name="use_halvane_dns" value={value('use_halvane_dns', true)} onChange={setStored} />}
              last={!host}
            />
            {host && (
              <Row keyName="expert" title={_('Expert Settings')} onPress={() => setExpert(!expert)} last={!expert} control={<Icon name={expert ? 'chevron-up' : 'chevron-down'} size={22} color={theme.colors.text.secondary} />} />
            )}
            {host && expert && (
              <>
                <Row keyName="killswitch" title={_('Kill Switch')} description={_('Block all internet traffic if the VPN connection drops to prevent data leaks.')} control={<Switch name="killswitch" value={state.killswitch} onChange={(_key, on) => void model.setKillSwitch(on)} />} />
                <Row keyName="allow_lan" title={_('Allow LAN Traffic')} description={_('Allow access to devices on your local network while the kill switch is active.')} control={<Switch name="allow_lan" value={state.allow_lan} onChange={(_key, on) => void model.setAllowLan(on)} />} last />
              </>
            )}
          </Section>
          <Section icon="shield-account-outline" title={_('Privacy')}>
            <Row keyName="show_notifications" title={_('Show notification')} control={<Switch name="show_notifications" value={value('show_notifications')} onChange={setStored} />} />
            <Row keyName="anon_statistics" title={_('Anonymous statistics')} control={<Switch name="anon_statistics" value={value('anon_statistics')} onChange={setStored} />} />
            <Row
              keyName="anon_ping"
              title={_('Send ping of daily usage')}
              description={_('With this anonymous, private ping, %s can estimate the number of active users.', [buildConfig._SCRIPT_NAME_])}
              control={<Switch name="anon_ping" value={value('anon_ping')} onChange={setStored} />}
              last
            />
          </Section>
          <Section icon="update" title={_('Updates')}>
            <Row
              keyName="update_channel"
              title={_('Update Channel')}
              description={channel ? _(channel.description) : undefined}
              control={<Dropdown title={_('Update Channel')} data={channels} selected={state.updateChannel} onSelect={(choice) => void model.setUpdateChannel(choice)} />}
              last
            />
          </Section>
        </div>
      </div>
    </StarfieldBackground>
  );
}
