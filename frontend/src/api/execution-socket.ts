// The live channel of one run: the run's status view first, then one message
// per output line or status change. A closed channel is opened again a few
// times, one second longer apart each time, until the client is given up.
import { socketUrl, seg } from "./client";

type SocketMessageHandler = (message: unknown) => void;
type SocketConnectionHandler = (connected: boolean) => void;

const MAX_RECONNECT_ATTEMPTS = 5;
const RECONNECT_DELAY_MS = 1000;
const PING_INTERVAL_MS = 30_000;

// WebSocket ready states.
const CONNECTING = 0;
const OPEN = 1;

type SocketFactory = (url: string) => WebSocket;

export class ExecutionSocket {
  private socket: WebSocket | null = null;
  private readonly messageHandlers = new Set<SocketMessageHandler>();
  private readonly connectionHandlers = new Set<SocketConnectionHandler>();
  private reconnectAttempts = 0;
  private pingTimer: ReturnType<typeof setInterval> | undefined;
  private reconnectTimer: ReturnType<typeof setTimeout> | undefined;
  private disposed = false;

  constructor(
    readonly executionId: string,
    private readonly open: SocketFactory = (url) => new WebSocket(url),
  ) {}

  get isConnected(): boolean {
    return this.socket?.readyState === OPEN;
  }

  connect(): Promise<void> {
    if (this.disposed) return Promise.resolve();
    return new Promise((resolve, reject) => {
      const socket = this.open(socketUrl(`/api/execution/ws/${seg(this.executionId)}`));
      this.socket = socket;
      socket.onopen = () => {
        this.reconnectAttempts = 0;
        this.startPing();
        for (const h of [...this.connectionHandlers]) h(true);
        resolve();
      };
      socket.onmessage = (event: MessageEvent) => {
        let message: unknown;
        try {
          message = JSON.parse(String(event.data));
        } catch (e) {
          console.error("Error parsing WebSocket message:", e);
          return;
        }
        for (const h of [...this.messageHandlers]) h(message);
      };
      socket.onerror = (event) => {
        if (this.disposed) return;
        console.error("WebSocket error:", event);
        reject(new Error("WebSocket connection failed"));
      };
      socket.onclose = () => {
        this.stopPing();
        for (const h of [...this.connectionHandlers]) h(false);
        if (this.disposed || this.reconnectAttempts >= MAX_RECONNECT_ATTEMPTS) return;
        this.reconnectAttempts += 1;
        this.reconnectTimer = setTimeout(() => {
          if (!this.disposed) this.connect().catch(() => undefined);
        }, RECONNECT_DELAY_MS * this.reconnectAttempts);
      };
    });
  }

  disconnect(): void {
    this.disposed = true;
    this.stopPing();
    clearTimeout(this.reconnectTimer);
    this.messageHandlers.clear();
    this.connectionHandlers.clear();
    const socket = this.socket;
    this.socket = null;
    if (!socket) return;
    socket.onopen = socket.onmessage = socket.onerror = socket.onclose = null;
    if (socket.readyState === CONNECTING || socket.readyState === OPEN) socket.close();
  }

  onMessage(handler: SocketMessageHandler): void {
    this.messageHandlers.add(handler);
  }

  removeHandler(handler: SocketMessageHandler | SocketConnectionHandler): void {
    this.messageHandlers.delete(handler as SocketMessageHandler);
    this.connectionHandlers.delete(handler as SocketConnectionHandler);
  }

  onConnectionChange(handler: SocketConnectionHandler): void {
    this.connectionHandlers.add(handler);
  }

  private startPing() {
    this.stopPing();
    this.pingTimer = setInterval(() => {
      if (this.socket?.readyState === OPEN) this.socket.send("ping");
    }, PING_INTERVAL_MS);
  }

  private stopPing() {
    clearInterval(this.pingTimer);
    this.pingTimer = undefined;
  }
}
