// My Account: the avatar, the user's name and e-mail, the account card with the linked devices,
// and the Logout button.
import { useEffect, useState } from 'react';

import { shownUserName, User } from '../../account/user';
import { BackendStateStore } from '../../api/BackendStateStore';
import { buildConfig } from '../../config/build';
import { GradientButton } from '../../components/GradientButton';
import { Icon } from '../../components/Icon';
import { StarfieldBackground } from '../../components/StarfieldBackground';
import { useI18n } from '../../i18n/I18nProvider';
import { navigation } from '../../navigation/navigator';
import { useWindowSize } from '../../navigation/useWindowSize';
import { useAppStore, useUserStore } from '../../stores';
import { accountStyles } from '../../theme/styles';
import { breakUserName, deviceIcon, deviceText, type Device } from './accountFormat';

const lines = (text: string) => text.split('\n').map((line, i) => <div key={i}>{line}</div>);

// The account's picture once it has loaded; an account without one (the address answers no
// image) shows the generic account figure instead of an empty, outlined image.
function Avatar({ url }: { url: string }) {
  const [state, setState] = useState<'loading' | 'loaded' | 'failed'>('loading');
  useEffect(() => setState('loading'), [url]);
  return (
    <div style={accountStyles.avatarHolder} data-testid="avatar">
      {state === 'failed' ? (
        <Icon name="account" size={accountStyles.avatar.width} color={accountStyles.avatarPlaceholder} />
      ) : (
        <img
          src={url}
          alt=""
          onLoad={() => setState('loaded')}
          onError={() => setState('failed')}
          style={{ ...accountStyles.avatar, visibility: state === 'loaded' ? 'visible' : 'hidden' }}
        />
      )}
    </div>
  );
}

export function MyAccount() {
  const { _ } = useI18n();
  const user = useUserStore();
  const appWidth = useAppStore((state) => state.width.width);
  const width = Math.min(useWindowSize().width - 40, typeof appWidth === 'number' ? appWidth : 600);
  // null until the list is there, 'failed' when it could not be loaded.
  const [devices, setDevices] = useState<Device[] | 'failed' | null>(null);
  useEffect(() => {
    let live = true;
    void (async () => {
      await BackendStateStore.reload(true).catch(() => {});
      const list = await BackendStateStore.getDevices().then(
        (answer) => answer as Device[],
        () => 'failed' as const,
      );
      if (live) setDevices(list);
    })();
    return () => {
      live = false;
    };
  }, []);
  const ephemeral = String(user.email ?? '').endsWith(buildConfig._EPHEMERAL_EMAIL_TLD);
  return (
    <StarfieldBackground background="false">
      <div style={accountStyles.scroll}>
        <div style={{ ...accountStyles.column, maxWidth: width }}>
          <Avatar url={BackendStateStore.getAvatarURL()} />
          {!ephemeral && (
            <>
              <div style={accountStyles.userName}>{lines(breakUserName(shownUserName(String(user.userName ?? ''), _)))}</div>
              <div style={accountStyles.email}>{String(user.email ?? '')}</div>
            </>
          )}
          <div style={accountStyles.card}>
            <div style={accountStyles.line}>
              <Icon name="account-heart" size={20} color={accountStyles.icon} />
              <div>
                <div>{`${_('User Name')}:`}</div>
                <div>{lines(breakUserName(shownUserName(String(user.userName ?? ''), _)))}</div>
                <div style={{ marginTop: 10 }}>{`${_('User Id')}:`}</div>
                <div>{String(user.ID ?? '')}</div>
              </div>
            </div>
            {devices !== null && (
              <div style={accountStyles.devices} data-testid="devices">
                {devices === 'failed' ? (
                  <span style={accountStyles.note}>{_('Could not load device list')}</span>
                ) : devices.length === 0 ? (
                  <span style={accountStyles.note}>{_('No devices linked yet')}</span>
                ) : (
                  <>
                    <div style={accountStyles.line}>
                      <Icon name="devices" size={20} color={accountStyles.icon} />
                      {`${_('Devices')} (${devices.length})`}
                    </div>
                    {devices.map((device, i) => (
                      <div key={String(device.id ?? i)} style={accountStyles.device}>
                        <Icon name={deviceIcon(device)} size={18} color={accountStyles.icon} />
                        <span style={accountStyles.deviceText} data-device-text>{deviceText(device, _)}</span>
                      </div>
                    ))}
                  </>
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
