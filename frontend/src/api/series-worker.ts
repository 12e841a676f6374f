// Reads a long answer of series off the page's thread (see series-reader.ts).
import { splitSeriesAnswer, type SeriesMessage } from "./series-parts";

interface Scope {
  onmessage: ((e: MessageEvent<{ id: number; bytes: ArrayBuffer }>) => void) | null;
  postMessage: (m: SeriesMessage) => void;
}
const scope = self as unknown as Scope;

scope.onmessage = (e) => splitSeriesAnswer(e.data.id, new TextDecoder().decode(e.data.bytes), (m) => scope.postMessage(m));
