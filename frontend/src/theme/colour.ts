// Colour maths of the appearance: hex colours, linear sRGB, OKLab and OKLCH.

export type Rgb = [number, number, number];
interface Oklab {
  l: number;
  a: number;
  b: number;
}
interface Oklch {
  l: number;
  c: number;
  h: number;
}

const HEX = /^#?([0-9a-f]{3}|[0-9a-f]{6})$/i;

/** The colour of a field whose text is no colour. */
export const FALLBACK_COLOR = "#64748b";

/** "#rrggbb" from a 3- or 6-digit hex text (with or without "#"); null when invalid. */
export function normalizeHex(value: unknown): string | null {
  if (typeof value !== "string") return null;
  const t = value.trim().replace(/^#/, "");
  if (!/^([0-9a-f]{3}|[0-9a-f]{6})$/i.test(t)) return null;
  const six = t.length === 3 ? [...t].map((c) => c + c).join("") : t;
  return `#${six.toLowerCase()}`;
}

/** Three or six hex digits, optionally after "#", either case, blanks around allowed. */
export function isHexColor(value: unknown): value is string {
  return typeof value === "string" && HEX.test(value.trim());
}

function hexDigits(text: string): string {
  let h = text.trim().replace(/^#/, "");
  if (h.length === 3) h = h[0] + h[0] + h[1] + h[1] + h[2] + h[2];
  return h.toLowerCase();
}

const linearize = (v: number) => (v <= 0.04045 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4));
const encode = (v: number) => (v <= 0.0031308 ? 12.92 * v : 1.055 * Math.pow(v, 1 / 2.4) - 0.055);

export function hexToLinearRgb(hex: string): Rgb {
  const h = hexDigits(hex);
  return [0, 2, 4].map((i) => linearize(parseInt(h.slice(i, i + 2), 16) / 255)) as Rgb;
}

export function linearRgbToOklab([r, g, b]: Rgb): Oklab {
  const l = Math.cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
  const m = Math.cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
  const s = Math.cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
  return {
    l: 0.2104542553 * l + 0.793617785 * m - 0.0040720468 * s,
    a: 1.9779984951 * l - 2.428592205 * m + 0.4505937099 * s,
    b: 0.0259040371 * l + 0.7827717662 * m - 0.808675766 * s,
  };
}

function oklabToLinearRgb({ l: L, a, b }: Oklab): Rgb {
  const l = Math.pow(L + 0.3963377774 * a + 0.2158037573 * b, 3);
  const m = Math.pow(L - 0.1055613458 * a - 0.0638541728 * b, 3);
  const s = Math.pow(L - 0.0894841775 * a - 1.291485548 * b, 3);
  return [
    4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s,
    -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s,
    -0.0041960863 * l - 0.7034186147 * m + 1.707614701 * s,
  ];
}

export function hexToOklch(hex: string): Oklch {
  const { l, a, b } = linearRgbToOklab(hexToLinearRgb(hex));
  let h = (Math.atan2(b, a) * 180) / Math.PI;
  if (h < 0) h += 360;
  return { l, c: Math.hypot(a, b), h };
}

function oklchToLinear(l: number, c: number, h: number): Rgb {
  const rad = (h * Math.PI) / 180;
  return oklabToLinearRgb({ l, a: c * Math.cos(rad), b: c * Math.sin(rad) });
}

function linearToHex(rgb: Rgb): string {
  return (
    "#" +
    rgb
      .map((v) => {
        const e = Math.min(1, Math.max(0, encode(v)));
        return Math.round(e * 255)
          .toString(16)
          .padStart(2, "0");
      })
      .join("")
  );
}

export function oklchToHex(l: number, c: number, h: number): string {
  return linearToHex(oklchToLinear(l, c, h));
}

const inGamut = (rgb: Rgb) => rgb.every((v) => v >= -0.0005 && v <= 1.0005);

/** Lowers the chroma in steps of 0.002 until the colour fits sRGB. */
export function oklchToHexInGamut(l: number, c: number, h: number): string {
  for (let i = 0; c - i * 0.002 > 0; i++) {
    const rgb = oklchToLinear(l, c - i * 0.002, h);
    if (inGamut(rgb)) return linearToHex(rgb);
  }
  return oklchToHex(l, 0, h);
}

export function formatOklch(l: number, c: number, h: number): string {
  return `oklch(${l.toFixed(3)} ${Math.max(0, c).toFixed(4)} ${h.toFixed(1)})`;
}

export const clamp = (x: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, x));
