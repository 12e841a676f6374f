// Fetches and reads a long answer of series off the page's thread (see series-reader.ts).
import { fetchSeriesAnswer, type SeriesMessage } from "./series-parts";

interface Scope {
  onmessage: ((e: MessageEvent<{ id: number; url: string; headers: Record<string, string> }>) => void) | null;
  postMessage: (m: SeriesMessage) => void;
}
const scope = self as unknown as Scope;

scope.onmessage = (e) => void fetchSeriesAnswer(e.data.id, e.data.url, e.data.headers, (m) => scope.postMessage(m));
