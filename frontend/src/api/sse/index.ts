export { SSE } from './csse';
export type { CSSE, EventHandler } from './csse';
export { HostFetchEventSource } from './hostFetchEventSource';
export type { SourceEvent } from './hostFetchEventSource';
export { SSEContext, SSEObserver, SSEProvider, useSSE } from './SSEProvider';
