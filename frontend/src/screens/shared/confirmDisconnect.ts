// The question asked before a connection is ended by the user: true only for "Yes".
import { Dialog } from '../../bridge';

type Translate = (key: string) => string;

export async function confirmDisconnect(mode: string, _: Translate): Promise<boolean> {
  const text =
    mode === 'wireguard'
      ? 'do you want to disconnect your current WireGuard connection?'
      : 'do you want to disconnect your current OpenVPN connection?';
  let yes = false;
  await Dialog(_('Permission needed'), _(text), [
    { text: _('No'), style: 'cancel' },
    { text: _('Yes'), onPress: () => (yes = true) },
  ]);
  return yes;
}
