// A server's ping, measured while the server list is the current route: at once, then ten
// seconds after each result or failure.
import { useEffect, useState, type CSSProperties } from 'react';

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
  const [shown, setShown] = useState({ text: ping ?? PING_START.text, color: color ?? PING_START.color });
  const onServerRoute = useNavigatorStore((state) => state.stack.at(-1)?.name === 'Server');
  useEffect(() => {
    if (!onServerRoute || !subdomain) return;
    let timer: ReturnType<typeof setTimeout> | null = null;
    let live = true;
    const measure = () => {
      measurePing(subdomain)
        .then((ms) => live && setShown(pingDisplay(ms, distance)))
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
  return <span style={{ color: shown.color, ...style }}>{shown.text}</span>;
}
