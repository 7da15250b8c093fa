import { describe, expect, it, vi } from 'vitest';

import { FakeBackend } from '../../testing/fakeBackend';
import { loadDataLayer } from '../../testing/dataLayer';
import { settle } from '../../testing/fakeHost';
import { streamedResponse } from '../../testing/stream';

describe('HostFetchEventSource', () => {
  it('dispatches a block split across chunks once, after its blank line', async () => {
    const stream = streamedResponse();
    const backend = new FakeBackend().on('GET /sse', stream.response);
    await loadDataLayer({ backend });
    const { HostFetchEventSource } = await import('./hostFetchEventSource');
    const source = new HostFetchEventSource('https://sse.example/sse', { headers: { Authorization: 'Bearer t' } });
    const seen: unknown[] = [];
    source.addEventListener('GenericEvent', (event) => seen.push([event.data, event.lastEventId]));
    const euro = new TextEncoder().encode('€');
    stream.push(': keep-alive\r\n\r\nevent: GenericEvent\r\nid: 7\r\ndata: {"eventName":"x",\n');
    await settle();
    stream.push(new Uint8Array([...new TextEncoder().encode('data: "p":"'), euro[0]]));
    await settle();
    stream.push(new Uint8Array([euro[1], euro[2], ...new TextEncoder().encode('"}\n')]));
    await settle();
    expect(seen).toEqual([]);
    stream.push('\n');
    await settle();
    expect(seen).toEqual([['{"eventName":"x",\n"p":"€"}', '7']]);
    expect(backend.requests[0].headers).toMatchObject({ Accept: 'text/event-stream', 'Cache-Control': 'no-cache', Authorization: 'Bearer t' });
    source.close();
  });
});

async function openStream(statuses: number[]) {
  vi.useFakeTimers();
  const backend = new FakeBackend()
    .on('GET /api/appconfig.json', { data: { app_config: { sse: ['sse.example'] } } })
    .on('GET /sse', () => new Response('refused', { status: statuses.shift() ?? 200 }));
  const layer = await loadDataLayer({ backend, storage: { auth_token: 'tok-1' } });
  await layer.api.BackendStateStore.reload(true);
  backend.requests.length = 0;
  vi.spyOn(console, 'error').mockImplementation(() => {});
  const { SSE } = await import('./csse');
  return { ...layer, SSE };
}

describe('HostFetchEventSource reconnecting', () => {
  it('reports a failed request as an exception and tries again 10 s later', async () => {
    vi.useFakeTimers();
    const backend = new FakeBackend().unreachable('GET /sse');
    await loadDataLayer({ backend });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const { HostFetchEventSource } = await import('./hostFetchEventSource');
    const source = new HostFetchEventSource('https://sse.example/sse');
    const errors: unknown[] = [];
    source.addEventListener('error', (event) => errors.push(event.type));
    await vi.advanceTimersByTimeAsync(9_900);
    expect([errors, backend.requests.length]).toEqual([['exception'], 1]);
    await vi.advanceTimersByTimeAsync(200);
    expect(backend.requests).toHaveLength(2);
    source.close();
    await vi.advanceTimersByTimeAsync(20_000);
    expect(backend.requests).toHaveLength(2);
  });
});

describe('the event stream', () => {
  it('opens with the token, sets up again 5 s after a 401', async () => {
    const { SSE, backend } = await openStream([401]);
    await SSE.setupSSE();
    await vi.advanceTimersByTimeAsync(0);
    const first = backend.sent('GET /sse')[0];
    expect(first.url).toMatch(/^https:\/\/sse\.example\/sse\?token=tok-1&os=LINUX&app_id=k3mq7tw2pxr9dn4hvc6yl8gzsa&channel=PRODUCTION$/);
    expect(first.headers.Authorization).toBe('Bearer tok-1');
    expect(first.headers['Content-Type']).toBeUndefined();
    await vi.advanceTimersByTimeAsync(4_900);
    expect(backend.sent('GET /sse')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(200);
    expect(backend.sent('GET /sse')).toHaveLength(2);
  });

  it('stops for good on a 429 and says so with "sse_closed"', async () => {
    const { SSE, backend } = await openStream([429]);
    const closed = vi.fn();
    SSE.on('sse_closed', closed);
    await SSE.setupSSE();
    await vi.advanceTimersByTimeAsync(60_000);
    await SSE.setupSSE();
    expect(backend.sent('GET /sse')).toHaveLength(1);
    expect(closed).toHaveBeenCalledWith({ status: 429, message: 'SSE closed received status 429' });
  });

  it('hands generic events to their handlers, one failing handler not stopping the next', async () => {
    const stream = streamedResponse();
    const { SSE, backend } = await openStream([]);
    backend.on('GET /sse', stream.response);
    const [failing, after] = [vi.fn(() => { throw new Error('boom'); }), vi.fn()];
    SSE.on('server_unavailable', failing);
    SSE.on('server_unavailable', after);
    await SSE.setupSSE();
    await vi.advanceTimersByTimeAsync(0);
    stream.push('event: GenericEvent\ndata: {"eventName":"server_unavailable","data":{"ip":"10.0.0.1"}}\n\n');
    await vi.advanceTimersByTimeAsync(0);
    expect(after).toHaveBeenCalledWith({ ip: '10.0.0.1' });
  });
});
