// About: the logo (six quick taps open the website), the brand and versions, the update button,
// the website link and the rights line.
import { useEffect, useMemo, useRef, useState } from 'react';

import { BackendStateStore } from '../../api';
import { OpenExternal } from '../../bridge';
import { buildConfig } from '../../config/build';
import { appManifest } from '../../config/manifest';
import { GradientButton } from '../../components/GradientButton';
import { StarfieldBackground } from '../../components/StarfieldBackground';
import { useI18n } from '../../i18n/I18nProvider';
import { useWindowSize } from '../../navigation/useWindowSize';
import { images } from '../../theme/images';
import { aboutStyles } from '../../theme/styles';
import { createUpdateButton, IDLE, platformName, TapCounter, updateLabel, type UpdateState } from './aboutLogic';

function openWebsite(): void {
  OpenExternal(buildConfig._FRONTEND_URL).catch((error: unknown) => console.error('OpenExternal error:', error));
}

export function About() {
  const { _ } = useI18n();
  const { width, height } = useWindowSize();
  const [brand, setBrand] = useState<string>(appManifest.name);
  const [update, setUpdate] = useState<UpdateState>(IDLE);
  const state = useRef(update);
  const taps = useMemo(() => new TapCounter(), []);
  const button = useMemo(
    () =>
      createUpdateButton(
        () => state.current,
        (next) => {
          state.current = next;
          setUpdate(next);
        },
      ),
    [],
  );
  useEffect(() => () => (taps.dispose(), button.dispose()), [taps, button]);
  useEffect(() => {
    let live = true;
    BackendStateStore.getConfigByKey<string>('BRANDING')
      .then((text) => live && typeof text === 'string' && text && setBrand(text.replace('vpn.', '')))
      .catch(() => {});
    return () => {
      live = false;
    };
  }, []);
  const logo = Math.floor((height / 3) * 1.1);
  const domain = new URL(buildConfig._FRONTEND_URL).host.replace(/^vpn\./, '');
  return (
    <StarfieldBackground background="false">
      <div style={{ width: Math.min(width, 600), maxWidth: '100%', margin: '0 auto', padding: '82px 20px 80px', boxSizing: 'border-box', display: 'flex', flexDirection: 'column', alignItems: 'center' }}>
        <img
          src={images.aboutLogo.src}
          alt=""
          draggable={false}
          onClick={() => taps.tap() && openWebsite()}
          style={{ width: logo, height: logo, objectFit: 'contain', filter: 'drop-shadow(4px 4px 9.46px rgba(161, 161, 172, 0.22))', cursor: 'pointer' }}
        />
        <p style={aboutStyles.brand}>{brand}</p>
        <p style={aboutStyles.info}>{`${_('App Version')} ${appManifest.version}`}</p>
        <p style={aboutStyles.info}>{`${_('App Engine Version')} ${appManifest.runtimeVersion}`}</p>
        <p style={aboutStyles.info}>{`${_('OS')} ${platformName()}`}</p>
        <GradientButton title={updateLabel(update, _)} onPress={() => void button.press()} style={{ width: '100%', marginTop: 24 }} />
        <p role="link" tabIndex={0} onClick={openWebsite} style={{ ...aboutStyles.rights, cursor: 'pointer' }}>
          {domain}
        </p>
        <p style={aboutStyles.rights}>{`© ${new Date().getFullYear()} ${appManifest.name}. ${_('All Rights Reserved.')}`}</p>
      </div>
    </StarfieldBackground>
  );
}
