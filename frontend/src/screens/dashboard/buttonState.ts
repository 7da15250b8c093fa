// The connect button's state and the "Backend not connected" line that follows an error state
// that lasted five seconds.

export type ButtonState = 'error' | 'disconnected' | 'connecting' | 'connected';

export function buttonState(backendConnected: boolean, connectionState: string): ButtonState {
  if (!backendConnected) return 'error';
  return (connectionState || 'disconnected') as ButtonState;
}

export const ERROR_LINE_DELAY_MS = 5000;

// Calls `show` with true once `state` has stayed "error" for five seconds, and with false at
// every change of state. Answers the function that cancels the wait.
export function watchErrorLine(state: ButtonState, show: (visible: boolean) => void): () => void {
  show(false);
  if (state !== 'error') return () => {};
  const timer = setTimeout(() => show(true), ERROR_LINE_DELAY_MS);
  return () => clearTimeout(timer);
}
