// The program's page object as a browser test puts it on the page before any script runs, so the
// front end takes the paths it takes in the program's window: commands answered from a table
// (unknown ones with null), events the test emits through `window.__fakeProgram.emit`, and the
// page's own fetch standing in for the HTTP plugin's. A WireGuard start reports the tunnel
// connecting and then connected, a stop disconnected. As the program does, "frontend_ready"
// answers with the tunnel's state and "SetConnectionInfo", whose start time is the moment of the
// call: the program does not know when the tunnel came up.
//
//   await context.addInitScript(installFakeProgram, { machineId });
export function installFakeProgram({ machineId }) {
  const listeners = new Map();
  const emit = (event, payload) => {
    for (const handler of listeners.get(event) ?? []) handler({ event, id: 0, payload });
  };
  const status = { success: true, payload: JSON.stringify({ running: false }) };
  let tunnel = 'DISCONNECTED';
  const answers = {
    get_user_name: 'alice',
    get_device_name: 'DESKTOP-1',
    get_os_version: 'Microsoft Windows [Version 10.0.19045]',
    get_machine_id: machineId,
    get_tray_mode: false,
    get_autostart: false,
    get_app_data_dir: 'C:\\Users\\alice\\AppData\\Roaming\\Halvane',
    kill_switch_status: { enabled: false, allow_lan: false },
    get_wireguard_configs: [{ privk: 'priv', pubk: 'pub', preshared: 'psk' }],
    openvpn_status: status,
    wireguard_status: status,
    check_update: { available: false, version: null, notes: null },
    check_frontend_update: { available: false },
    frontend_ready: () => {
      emit('vpn://connection-state', tunnel);
      const connected = tunnel !== 'DISCONNECTED';
      emit('SetConnectionInfo', { connected_at: connected ? Math.floor(Date.now() / 1000) : -1, connected_to: connected ? 'de:berlin' : '', state: tunnel });
      return null;
    },
    wireguard_start: () => {
      tunnel = 'CONNECTING';
      emit('vpn://connection-state', 'CONNECTING');
      setTimeout(() => {
        tunnel = 'CONNECTED';
        emit('vpn://connection-state', 'CONNECTED');
      }, 50);
      return { success: true, message: '' };
    },
    wireguard_stop: () => {
      tunnel = 'DISCONNECTED';
      emit('vpn://connection-state', 'DISCONNECTED');
      return { success: true, message: '' };
    },
  };
  window.__fakeProgram = { emit };
  window.__WEBSHELL__ = {
    invoke: async (command) => {
      const answer = answers[command];
      return typeof answer === 'function' ? answer() : (answer ?? null);
    },
    event: {
      listen: async (event, handler) => {
        listeners.set(event, [...(listeners.get(event) ?? []), handler]);
        return () => listeners.set(event, (listeners.get(event) ?? []).filter((known) => known !== handler));
      },
    },
    fetch: (input, init) => fetch(input, init),
  };
}
