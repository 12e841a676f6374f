import { describe, expect, it } from "vitest";
import { boxAt, pathPoints, placeLabel, placeLabels, type Box, type Point } from "./edge-labels";

const size = { width: 60, height: 18 };
const card = (x: number, y: number, width = 200, height = 76): Box => ({ x, y, width, height });
const clear = (at: Point, boxes: Box[]) =>
  boxes.every((b) => {
    const l = boxAt(at, size);
    return l.x + l.width <= b.x || b.x + b.width <= l.x || l.y + l.height <= b.y || b.y + b.height <= l.y;
  });
const onPath = (at: Point, path: Point[]) =>
  path.slice(1).some((q, i) => {
    const p = path[i];
    const within = (v: number, a: number, b: number) => v >= Math.min(a, b) - 0.01 && v <= Math.max(a, b) + 0.01;
    const cross = (q.x - p.x) * (at.y - p.y) - (q.y - p.y) * (at.x - p.x);
    return Math.abs(cross) < 0.01 * Math.hypot(q.x - p.x, q.y - p.y) + 0.01 && within(at.x, p.x, q.x) && within(at.y, p.y, q.y);
  });

describe("placeLabel", () => {
  // A vertical arrow from y=0 to y=400 at x=100, and cards across it.
  const down = [
    { x: 100, y: 0 },
    { x: 100, y: 400 },
  ];
  // An arrow with a bend: right along y=0, then down along x=300.
  const bend = [
    { x: 0, y: 0 },
    { x: 300, y: 0 },
    { x: 300, y: 300 },
  ];
  it.each([
    ["keeps the middle when it is clear", down, [card(0, -80), card(0, 404)], [], { x: 100, y: 200 }],
    ["keeps the middle of a bent path", bend, [], [], { x: 300, y: 0 }],
    ["moves off a card the line passes under, to the nearest clear point", down, [card(0, 160, 200, 80)], [], { x: 100, y: 148 }],
    ["moves off a card and another label", down, [card(0, 160, 200, 80)], [boxAt({ x: 100, y: 148 }, size)], { x: 100, y: 252 }],
    ["leaves the bend when cards cover it", bend, [card(200, -50, 200, 150)], [], { x: 300, y: 112 }],
  ])("%s", (_, path, cards, labels, want) => {
    const at = placeLabel(path, size, cards, labels);
    expect(at).toEqual(want);
    expect(onPath(at, path)).toBe(true);
    expect(clear(at, [...cards, ...labels])).toBe(true);
  });

  it("takes the point covering the least of the cards when no point is clear", () => {
    const at = placeLabel(down, size, [card(0, 0, 200, 180), card(0, 220, 200, 180)]);
    expect(at).toEqual({ x: 100, y: 200 });
  });

  it("reads the corners of a smooth-step path", () => {
    expect(pathPoints("M100 50L100 95Q100 100 105 100L195 100Q200 100 200 105L200 150")).toEqual([
      { x: 100, y: 50 },
      { x: 100, y: 95 },
      { x: 100, y: 100 },
      { x: 105, y: 100 },
      { x: 195, y: 100 },
      { x: 200, y: 100 },
      { x: 200, y: 105 },
      { x: 200, y: 150 },
    ]);
    expect(pathPoints("M 1.5,-2 L 3e1,4")).toEqual([
      { x: 1.5, y: -2 },
      { x: 30, y: 4 },
    ]);
  });
});

describe("placeLabels", () => {
  it("places two arrows sharing a line apart, each clear of the cards", () => {
    const path = [
      { x: 100, y: 0 },
      { x: 100, y: 400 },
    ];
    const cards = [card(0, -80), card(0, 404)];
    const placed = placeLabels(
      [
        { id: "a", path, size },
        { id: "b", path, size },
      ],
      cards,
    );
    const a = placed.get("a") as Point;
    const b = placed.get("b") as Point;
    expect(a).toEqual({ x: 100, y: 200 });
    expect(clear(b, [...cards, boxAt(a, size)])).toBe(true);
    expect(Math.abs(b.y - a.y)).toBeLessThan(40);
  });
});
