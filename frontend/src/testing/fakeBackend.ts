// A stand-in for the provider's backend behind the program's HTTP fetch: answers per method and
// path, records every request with its headers and body, and can fail a path as an unreachable
// host does.
import type { FakeHost } from './fakeHost';

export interface SeenRequest {
  method: string;
  url: string;
  path: string;
  headers: Record<string, string>;
  body: unknown;
}

type Reply = unknown | ((request: SeenRequest) => unknown);

export class FakeBackend {
  readonly requests: SeenRequest[] = [];
  private replies = new Map<string, Reply>();
  private down = new Set<string>();

  // Answers "METHOD /path" with a JSON body (a text is sent as it is, a Response as it is; a
  // function is asked per request).
  on(route: string, reply: Reply): this {
    this.replies.set(route, reply);
    return this;
  }

  unreachable(route: string): this {
    this.down.add(route);
    return this;
  }

  sent(route: string): SeenRequest[] {
    return this.requests.filter((request) => `${request.method} ${request.path}` === route);
  }

  // The program's fetch as the page sees it.
  fetch = async (input: string, init: RequestInit = {}): Promise<Response> => {
    const url = new URL(input);
    const method = (init.method ?? 'GET').toUpperCase();
    let body: unknown = init.body ?? null;
    if (typeof body === 'string') {
      try {
        body = JSON.parse(body);
      } catch {
        // kept as text
      }
    }
    const request: SeenRequest = {
      method,
      url: input,
      path: url.pathname,
      headers: { ...(init.headers as Record<string, string>) },
      body,
    };
    this.requests.push(request);
    const route = `${method} ${url.pathname}`;
    if (this.down.has(route)) throw new TypeError('error sending request');
    let reply = this.replies.get(route);
    if (typeof reply === 'function') reply = (reply as (request: SeenRequest) => unknown)(request);
    if (reply === undefined) return new Response('{"error":"not found"}', { status: 404 });
    if (reply instanceof Response) return reply;
    return new Response(typeof reply === 'string' ? reply : JSON.stringify(reply), { status: 200 });
  };

  install(host: FakeHost): this {
    (host as unknown as { fetch: FakeBackend['fetch'] }).fetch = this.fetch;
    return this;
  }
}
