import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ExecutionSocket } from "./execution-socket";

class FakeSocket {
  readyState = 0;
  sent: string[] = [];
  closed = false;
  onopen: (() => void) | null = null;
  onmessage: ((e: { data: string }) => void) | null = null;
  onerror: ((e: unknown) => void) | null = null;
  onclose: (() => void) | null = null;
  constructor(readonly url: string) {}
  open() {
    this.readyState = 1;
    this.onopen?.();
  }
  drop() {
    this.readyState = 3;
    this.onclose?.();
  }
  send(text: string) {
    this.sent.push(text);
  }
  close() {
    this.closed = true;
  }
}

let sockets: FakeSocket[];
const client = () =>
  new ExecutionSocket("run 1", (url) => {
    const s = new FakeSocket(url);
    sockets.push(s);
    return s as unknown as WebSocket;
  });

beforeEach(() => {
  sockets = [];
  vi.useFakeTimers();
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("ExecutionSocket", () => {
  it("opens the run's channel, hands on parsed messages and drops text that is not JSON", async () => {
    const c = client();
    const got: unknown[] = [];
    const states: boolean[] = [];
    c.onMessage((m) => got.push(m));
    c.onConnectionChange((up) => states.push(up));
    const opened = c.connect();
    expect(sockets[0]!.url).toMatch(/\/api\/execution\/ws\/run%201$/);
    sockets[0]!.open();
    await opened;
    expect(c.isConnected).toBe(true);
    sockets[0]!.onmessage!({ data: '{"type":"log","line":"a"}' });
    sockets[0]!.onmessage!({ data: "not json" });
    sockets[0]!.onmessage!({ data: '{"status":"completed"}' });
    expect(got).toEqual([{ type: "log", line: "a" }, { status: "completed" }]);
    vi.advanceTimersByTime(60_000);
    expect(sockets[0]!.sent).toEqual(["ping", "ping"]);
    sockets[0]!.drop();
    vi.advanceTimersByTime(60_000);
    expect(sockets[0]!.sent).toHaveLength(2);
    expect(states).toEqual([true, false]);
  });

  it("gives up after five reconnects, and counts again after a successful open", () => {
    const c = client();
    void c.connect();
    for (let i = 0; i < 6; i++) {
      sockets.at(-1)!.drop();
      vi.advanceTimersByTime(10_000);
    }
    expect(sockets).toHaveLength(6);
    sockets.at(-1)!.open();
    sockets.at(-1)!.drop();
    vi.advanceTimersByTime(999);
    expect(sockets).toHaveLength(6);
    vi.advanceTimersByTime(1);
    expect(sockets).toHaveLength(7);
  });

  it("waits 1, 2, 3, 4 and 5 seconds between reconnects", () => {
    const c = client();
    void c.connect();
    const waits: number[] = [];
    for (let attempt = 1; attempt <= 5; attempt++) {
      sockets.at(-1)!.drop();
      const before = sockets.length;
      let waited = 0;
      while (sockets.length === before) {
        vi.advanceTimersByTime(100);
        waited += 100;
      }
      waits.push(waited);
    }
    expect(waits).toEqual([1000, 2000, 3000, 4000, 5000]);
  });

  it("rejects a connect that fails before opening; after disconnect nothing reconnects or is handed on", async () => {
    const c = client();
    const got: unknown[] = [];
    c.onMessage((m) => got.push(m));
    const first = c.connect();
    sockets[0]!.onerror!({});
    await expect(first).rejects.toThrow("WebSocket connection failed");
    sockets[0]!.open();
    c.disconnect();
    expect(sockets[0]!.closed).toBe(true);
    expect(sockets[0]!.onmessage).toBeNull();
    vi.advanceTimersByTime(60_000);
    expect(sockets).toHaveLength(1);
    expect(got).toEqual([]);
    await c.connect();
    expect(sockets).toHaveLength(1);
  });
});
