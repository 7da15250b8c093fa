// My Account: the avatar, the user's name and e-mail, the account card with the linked devices,
// and the Logout button.
import { useEffect, useState } from 'react';

import { User } from '../../account/user';
import { BackendStateStore } from '../../api/BackendStateStore';
import { buildConfig } from '../../config/build';
import { GradientButton } from '../../components/GradientButton';
import { Icon } from '../../components/Icon';
import { StarfieldBackground } from '../../components/StarfieldBackground';
import { useI18n } from '../../i18n/I18nProvider';
import { navigation } from '../../navigation/navigator';
import { useWindowSize } from '../../navigation/useWindowSize';
import { useAppStore, useUserStore } from '../../stores';
import { fontFamily } from '../../theme/scales';
import { theme } from '../../theme/theme';
import { breakUserName, deviceIcon, deviceText, type Device } from './accountFormat';

const lines = (text: string) => text.split('\n').map((line, i) => <div key={i}>{line}</div>);

export function MyAccount() {
  const { _ } = useI18n();
  const user = useUserStore();
  const appWidth = useAppStore((state) => state.width.width);
  const width = Math.min(useWindowSize().width - 40, typeof appWidth === 'number' ? appWidth : 600);
  const [devices, setDevices] = useState<Device[] | null>(null);
  useEffect(() => {
    let live = true;
    void (async () => {
      await BackendStateStore.reload(true).catch(() => {});
      const list = (await BackendStateStore.getDevices().catch(() => [])) as Device[];
      if (live) setDevices(list);
    })();
    return () => {
      live = false;
    };
  }, []);
  const ephemeral = String(user.email ?? '').endsWith(buildConfig._EPHEMERAL_EMAIL_TLD);
  const text = { color: theme.colors.text.primary, fontFamily: fontFamily(400) };
  return (
    <StarfieldBackground background="false">
      <div style={{ height: '100%', overflowY: 'auto', boxSizing: 'border-box', padding: '82px 20px 70px' }}>
        <div style={{ maxWidth: width, margin: '0 auto', display: 'flex', flexDirection: 'column', alignItems: 'center' }}>
          <div style={{ width: 140, height: 140, boxSizing: 'border-box', padding: 20, borderRadius: 70, background: theme.colors.border.primary, boxShadow: '0 2px 6px rgba(0,0,0,0.25)' }}>
            <img src={BackendStateStore.getAvatarURL()} alt="" style={{ width: 100, height: 100, borderRadius: 50 }} />
          </div>
          {!ephemeral && (
            <>
              <div style={{ ...text, fontSize: 20, marginTop: 12, textAlign: 'center' }}>{lines(breakUserName(String(user.userName ?? '')))}</div>
              <div style={{ fontSize: 12, fontFamily: fontFamily(300), color: theme.colors.text.secondary }}>{String(user.email ?? '')}</div>
            </>
          )}
          <div style={{ width: '100%', boxSizing: 'border-box', marginTop: 30, padding: 20, borderRadius: 24, background: theme.colors.background.secondary, ...text }}>
            <div style={{ display: 'flex', gap: 10 }}>
              <Icon name="account-heart" size={20} color={theme.colors.text.primary} />
              <div>
                <div>{`${_('User Name')}:`}</div>
                <div>{lines(breakUserName(String(user.userName ?? '')))}</div>
                <div style={{ marginTop: 10 }}>{`${_('User Id')}:`}</div>
                <div>{String(user.ID ?? '')}</div>
              </div>
            </div>
            {devices !== null && (
              <div style={{ marginTop: 20 }} data-testid="devices">
                {devices.length > 0 ? (
                  <>
                    <div style={{ display: 'flex', gap: 10 }}>
                      <Icon name="devices" size={20} color={theme.colors.text.primary} />
                      {`${_('Devices')} (${devices.length})`}
                    </div>
                    {devices.map((device, i) => (
                      <div key={String(device.id ?? i)} style={{ display: 'flex', alignItems: 'center', marginTop: 6 }}>
                        <Icon name={deviceIcon(device)} size={18} color="#ffffff" />
                        <span style={{ whiteSpace: 'pre', overflow: 'hidden', textOverflow: 'ellipsis', maxWidth: width - 200 }}>{deviceText(device, _)}</span>
                      </div>
                    ))}
                  </>
                ) : (
                  _('Could not load device list')
                )}
              </div>
            )}
          </div>
          <GradientButton
            title={_('Logout')}
            style={{ width: '100%', margin: '35px 0' }}
            onPress={() => void User.__logout().then(() => navigation.reset('Dashboard'))}
          />
        </div>
      </div>
    </StarfieldBackground>
  );
}

export { LogoutComponent as Logout } from '../../account/UserObserver';
