// A server's ping, measured while the server list is the current route: at once, then ten
// seconds after each result or failure.
import { useEffect, useState, type CSSProperties } from 'react';

import { useI18n } from '../../i18n/I18nProvider';
import { useNavigatorStore } from '../../navigation/navigator';
import { measurePing, PING_INTERVAL_MS, PING_START, pingDisplay } from './ping';

export function PingIndicator({
  subdomain,
  distance,
  ping,
  color,
  style,
}: {
  ip?: string;
  subdomain: string;
  distance?: number;
  ping?: string;
  color?: string;
  style?: CSSProperties;
}) {
  const { _ } = useI18n();
  const [measured, setMeasured] = useState<number | null>(null);
  const onServerRoute = useNavigatorStore((state) => state.stack.at(-1)?.name === 'Server');
  useEffect(() => {
    if (!onServerRoute || !subdomain) return;
    let timer: ReturnType<typeof setTimeout> | null = null;
    let live = true;
    const measure = () => {
      measurePing(subdomain)
        .then((ms) => live && setMeasured(ms))
        .catch(() => {})
        .finally(() => {
          if (live) timer = setTimeout(measure, PING_INTERVAL_MS);
        });
    };
    measure();
    return () => {
      live = false;
      if (timer) clearTimeout(timer);
    };
  }, [onServerRoute, subdomain, distance]);
  const shown = measured === null ? { text: ping ?? PING_START.text, color: color ?? PING_START.color } : pingDisplay(measured, distance, _('ms'));
  return <span style={{ color: shown.color, ...style }}>{shown.text}</span>;
}
