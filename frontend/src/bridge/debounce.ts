// A debounce whose delay grows with every call since the last successful run.

export function growingDebounce(baseMs = 1000) {
  let calls = 0;
  let pending: { timer: ReturnType<typeof setTimeout>; reject: (reason?: unknown) => void } | null = null;
  return function run<T>(task: () => T | Promise<T>): Promise<T> {
    if (pending) {
      clearTimeout(pending.timer);
      pending.reject();
      pending = null;
    }
    calls += 1;
    return new Promise<T>((resolve, reject) => {
      const timer = setTimeout(async () => {
        pending = null;
        try {
          const result = await task();
          calls = 0;
          resolve(result);
        } catch (error) {
          reject(error);
        }
      }, baseMs + 50 * calls);
      pending = { timer, reject };
    });
  };
}
