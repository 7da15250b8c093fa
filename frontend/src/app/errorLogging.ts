// Errors that escape everything else are logged: rejected promises, and errors the runtime's
// global hook reports (passed on to the handler that was there before).

interface ErrorUtils {
  getGlobalHandler(): ((error: Error, isFatal?: boolean) => void) | undefined;
  setGlobalHandler(handler: (error: Error, isFatal?: boolean) => void): void;
}

export function installErrorLogging(): void {
  window.addEventListener('unhandledrejection', (event) => console.error('unhandledRejection', event.reason, event.promise));
  const utils = (globalThis as { ErrorUtils?: ErrorUtils }).ErrorUtils;
  if (!utils) return;
  const previous = utils.getGlobalHandler();
  utils.setGlobalHandler((error, isFatal) => {
    console.error('GLOBAL ERROR:', isFatal ? 'FATAL' : 'NON-FATAL');
    console.error('Error:', error?.name, error?.message);
    console.error(error?.stack ?? 'No stack available');
    previous?.(error, isFatal);
  });
}
