// Reading the configuration texts the backend sends: reversed standard Base64, one character per
// byte; and the filter that leaves the provider's DNS out of an OpenVPN text.

// atob reads the standard alphabet, skips white space, takes missing padding and throws on
// malformed text.
export function decodeConfigText(encoded: string): string {
  return atob([...encoded].reverse().join(''));
}

const DNS_LINES = [/^dhcp-option\s+dns\b/i, /^push\s+"dhcp-option\s+dns\b/i, /^block-outside-dns$/i];

// Without the provider's DNS ("use_halvane_dns" false) the lines that set it are dropped.
export function filterDns(text: string, useProviderDns: unknown): string {
  if (useProviderDns !== false) return text;
  return text
    .split('\n')
    .filter((line) => !DNS_LINES.some((pattern) => pattern.test(line.trim())))
    .join('\n');
}
