// The product's pictures among the front end's assets (our own drawings).
import aboutLogo from '../../assets/images/about_logo.svg?url';
import adaptiveIcon from '../../assets/images/adaptive-icon.svg?url';
import splash from '../../assets/images/splash.svg?url';

export const images = {
  adaptiveIcon: { src: adaptiveIcon, width: 131, height: 128 },
  aboutLogo: { src: aboutLogo, width: 256, height: 251 },
  splash: { src: splash, width: 1067, height: 1420 },
};
