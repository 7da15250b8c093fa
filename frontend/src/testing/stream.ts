// A response whose body the test feeds chunk by chunk, as the program's streamed fetch delivers
// an endless event stream.
export function streamedResponse(status = 200) {
  let feed!: ReadableStreamDefaultController<Uint8Array>;
  const body = new ReadableStream<Uint8Array>({
    start(controller) {
      feed = controller;
    },
  });
  const encoder = new TextEncoder();
  return {
    response: new Response(body, { status }),
    push: (chunk: string | Uint8Array) => feed.enqueue(typeof chunk === 'string' ? encoder.encode(chunk) : chunk),
    end: () => feed.close(),
  };
}
