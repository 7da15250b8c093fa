// A country's flag image; the default flag for a code that has none.
import type { ImgHTMLAttributes } from 'react';

import { flagFor } from '../theme/countries';

export function CountryFlag({ flag, style, ...rest }: { flag?: string | null } & ImgHTMLAttributes<HTMLImageElement>) {
  return <img alt="" draggable={false} {...rest} src={flagFor(flag)} style={{ objectFit: 'cover', ...style }} />;
}
