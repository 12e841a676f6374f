// The live channel of one run, as a hook: its messages in order and how the
// connection stands.
import * as React from "react";
import { ExecutionSocket } from "@/api";

type ConnectionState = "disconnected" | "connecting" | "connected" | "reconnecting";

export interface SocketState {
  isConnected: boolean;
  connectionState: ConnectionState;
  lastMessage: unknown;
  connectionError: string | null;
}

const DISCONNECTED: SocketState = { isConnected: false, connectionState: "disconnected", lastMessage: null, connectionError: null };

/**
 * The channel of one run. Messages go to `onMessage` one at a time, in the
 * order received; the state says how the connection stands.
 */
export function useExecutionSocket(executionId: string | null, onMessage?: (message: unknown) => void) {
  const [state, setState] = React.useState<SocketState>(DISCONNECTED);
  const [client, setClient] = React.useState<ExecutionSocket | null>(null);
  const handler = React.useRef(onMessage);
  React.useEffect(() => {
    handler.current = onMessage;
  });
  React.useEffect(() => {
    if (!executionId) return;
    const socket = new ExecutionSocket(executionId);
    setClient(socket);
    setState({ isConnected: false, connectionState: "connecting", lastMessage: null, connectionError: null });
    // Every message reaches the handler at once; the state takes the latest
    // one at most every 100 ms, so a run printing thousands of lines does not
    // re-render the page for each of them.
    let latest: unknown = null;
    let pending: number | undefined;
    socket.onMessage((m) => {
      handler.current?.(m);
      latest = m;
      pending ??= window.setTimeout(() => {
        pending = undefined;
        setState((s) => ({ ...s, lastMessage: latest }));
      }, 100);
    });
    socket.onConnectionChange((up) =>
      setState((s) =>
        up ? { ...s, isConnected: true, connectionState: "connected", connectionError: null } : { ...s, isConnected: false, connectionState: "reconnecting" },
      ),
    );
    socket.connect().then(
      () => setState((s) => ({ ...s, isConnected: true, connectionState: "connected" })),
      (e: unknown) =>
        setState((s) => ({
          ...s,
          isConnected: false,
          connectionState: "reconnecting",
          connectionError: e instanceof Error && e.message ? e.message : "WebSocket connection failed",
        })),
    );
    return () => {
      window.clearTimeout(pending);
      socket.disconnect();
      setClient(null);
      setState(DISCONNECTED);
    };
  }, [executionId]);
  return { ...state, client };
}
