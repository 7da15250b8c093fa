// The "x-agent" text: the device model, "/web/" and the OS version, read from the web view's
// user-agent text ("null" for a model the text does not name).

export function agentText(userAgent: string): string {
  const model = /\(([^;)]*);[^)]*Build\//.exec(userAgent)?.[1]?.trim() || null;
  const version =
    /Windows NT ([\d.]+)/.exec(userAgent)?.[1] ??
    /Mac OS X ([\d_.]+)/.exec(userAgent)?.[1]?.replace(/_/g, '.') ??
    /Android ([\d.]+)/.exec(userAgent)?.[1] ??
    null;
  return `${model}/web/${version}`;
}
