// Where an arrow's label goes: at a point of the arrow's own path where the
// label's box covers no card and, if it can be had, no other label. The middle
// of the path is kept while it is clear; otherwise the nearest clear point
// along the path is taken.

export interface Point {
  x: number;
  y: number;
}

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

interface Size {
  width: number;
  height: number;
}

/** Room kept free around a label, so it does not touch a card's border. */
const GAP = 3;
/** Distance between two tried points along the path. */
const STEP = 4;

/** The corners of an SVG path of straight lines and quadratic bends, in order. */
export function pathPoints(path: string): Point[] {
  const numbers = (path.match(/-?\d*\.?\d+(?:e[-+]?\d+)?/gi) ?? []).map(Number);
  const points: Point[] = [];
  for (let i = 0; i + 1 < numbers.length; i += 2) {
    const p = { x: numbers[i], y: numbers[i + 1] };
    const last = points[points.length - 1];
    if (!last || last.x !== p.x || last.y !== p.y) points.push(p);
  }
  return points;
}

/** The size of a label of `text` as the diagram draws it (10px text, 6px padding each side). */
export function labelSize(text: string): Size {
  return { width: Math.ceil(text.length * 5.8) + 14, height: 18 };
}

function overlap(a: Box, b: Box): number {
  const w = Math.min(a.x + a.width, b.x + b.width) - Math.max(a.x, b.x);
  const h = Math.min(a.y + a.height, b.y + b.height) - Math.max(a.y, b.y);
  return w > 0 && h > 0 ? w * h : 0;
}

/** The box of a label of `size` centred on `at`. */
export function boxAt(at: Point, size: Size): Box {
  return { x: at.x - size.width / 2, y: at.y - size.height / 2, width: size.width, height: size.height };
}

/** The points of the polyline at arc lengths 0, STEP, 2·STEP, … and its middle, middle first and then by distance from it. */
function candidates(points: Point[]): Point[] {
  const lengths = points.slice(1).map((p, i) => Math.hypot(p.x - points[i].x, p.y - points[i].y));
  const total = lengths.reduce((a, b) => a + b, 0);
  const at = (s: number): Point => {
    let left = s;
    for (let i = 0; i < lengths.length; i++) {
      if (left <= lengths[i] || i === lengths.length - 1) {
        const t = lengths[i] === 0 ? 0 : Math.min(1, left / lengths[i]);
        return { x: points[i].x + (points[i + 1].x - points[i].x) * t, y: points[i].y + (points[i + 1].y - points[i].y) * t };
      }
      left -= lengths[i];
    }
    return points[0];
  };
  const middle = total / 2;
  const out = [at(middle)];
  for (let d = STEP; d <= middle; d += STEP) out.push(at(middle - d), at(middle + d));
  return out;
}

/**
 * The centre of the label of an arrow drawn along `path` (its corners, in
 * order): the middle of the path when the label's box there is clear of
 * `cards` and of `labels` (the boxes of labels already placed), else the point
 * nearest the middle that is clear of both, else the one nearest the middle
 * clear of the cards that covers the least of the other labels, else the one
 * that covers the least of the cards.
 */
export function placeLabel(path: Point[], size: Size, cards: readonly Box[], labels: readonly Box[] = []): Point {
  if (path.length === 0) return { x: 0, y: 0 };
  if (path.length === 1) return path[0];
  const padded = { width: size.width + 2 * GAP, height: size.height + 2 * GAP };
  let best: { at: Point; cards: number; labels: number } | null = null;
  for (const at of candidates(path)) {
    const box = boxAt(at, padded);
    const onCards = cards.reduce((sum, c) => sum + overlap(box, c), 0);
    const onLabels = labels.reduce((sum, l) => sum + overlap(box, l), 0);
    if (onCards === 0 && onLabels === 0) return at;
    if (!best || onCards < best.cards || (onCards === best.cards && onLabels < best.labels)) best = { at, cards: onCards, labels: onLabels };
  }
  return best!.at;
}

interface LabelledPath {
  id: string;
  path: Point[];
  size: Size;
}

/** The label centres of several arrows, placed one after the other so that each keeps clear of those before it. */
export function placeLabels(edges: readonly LabelledPath[], cards: readonly Box[]): Map<string, Point> {
  const placed = new Map<string, Point>();
  const taken: Box[] = [];
  for (const e of edges) {
    const at = placeLabel(e.path, e.size, cards, taken);
    placed.set(e.id, at);
    taken.push(boxAt(at, e.size));
  }
  return placed;
}
