// The one way the interface reaches the local API: origin, access token,
// request sending and the user-facing text of a failure.

const FALLBACK_API_ORIGIN = "http://127.0.0.1:8000";
// Host name under which the desktop window serves the interface's own pages.
const SHELL_PAGE_HOST = "quillmoor.localhost";

interface LocationLike {
  protocol: string;
  hostname: string;
  origin: string;
}

export function resolveApiOrigin(location: LocationLike | undefined, injected: unknown): string {
  if (!location) return FALLBACK_API_ORIGIN;
  if (typeof injected === "string" && injected !== "") return injected.replace(/\/+$/, "");
  const scheme = location.protocol.toLowerCase();
  if (!location.hostname || (scheme !== "http:" && scheme !== "https:") || location.hostname === SHELL_PAGE_HOST) {
    return FALLBACK_API_ORIGIN;
  }
  return location.origin;
}

export function toWsOrigin(origin: string): string {
  return origin.replace(/^http/, "ws");
}

const hasWindow = typeof window !== "undefined";

/** Fixed once when the interface loads; a later change of the page variable has no effect. */
export const apiOrigin: string = resolveApiOrigin(hasWindow ? window.location : undefined, hasWindow ? window.__TARNLIGHT_API_ORIGIN__ : undefined);
const wsOrigin: string = toWsOrigin(apiOrigin);
const apiToken: string | undefined =
  hasWindow && typeof window.__TARNLIGHT_API_TOKEN__ === "string" && window.__TARNLIGHT_API_TOKEN__ !== "" ? window.__TARNLIGHT_API_TOKEN__ : undefined;

const TOKEN_HEADER = "X-Quillmoor-Token";

/** A WebSocket address on the API, with the access token as the `token` query parameter. */
export function socketUrl(path: string): string {
  if (!apiToken) return wsOrigin + path;
  const sep = path.includes("?") ? "&" : "?";
  return `${wsOrigin}${path}${sep}token=${encodeURIComponent(apiToken)}`;
}

/** Every path parameter goes into the address URI-component encoded. */
export const seg = (value: string | number): string => encodeURIComponent(String(value));

// Query encoding: URI-component encoding, except ":", "$" and "," stay and a
// space is sent as "+".
function encodeQueryComponent(text: string): string {
  return encodeURIComponent(text).replace(/%3A/gi, ":").replace(/%24/g, "$").replace(/%2C/gi, ",").replace(/%20/g, "+");
}

type QueryValue = string | number | boolean | null | undefined;
export type QueryParams = Record<string, QueryValue | QueryValue[]>;

export function buildQuery(params: QueryParams | undefined): string {
  if (!params) return "";
  const parts: string[] = [];
  for (const [key, value] of Object.entries(params)) {
    if (value === undefined || value === null) continue;
    if (Array.isArray(value)) {
      for (const v of value) {
        if (v === undefined || v === null) continue;
        parts.push(`${encodeQueryComponent(key + "[]")}=${encodeQueryComponent(String(v))}`);
      }
    } else {
      parts.push(`${encodeQueryComponent(key)}=${encodeQueryComponent(String(value))}`);
    }
  }
  return parts.join("&");
}

/** A failed API request: a status outside 200..299 or no answer at all. */
export class ApiRequestError extends Error {
  readonly isApiRequestError = true;
  readonly status: number | undefined;
  readonly body: unknown;
  constructor(message: string, status?: number, body?: unknown) {
    super(message);
    this.name = "ApiRequestError";
    this.status = status;
    this.body = body;
  }
}

export function isApiRequestError(e: unknown): e is ApiRequestError {
  return typeof e === "object" && e !== null && (e as { isApiRequestError?: unknown }).isApiRequestError === true;
}

function itemText(value: unknown): string {
  if (typeof value === "string") return value;
  if (typeof value === "object" && value !== null) {
    try {
      return JSON.stringify(value);
    } catch {
      return String(value);
    }
  }
  return String(value);
}

export function extractApiErrorDetail(body: unknown): string | undefined {
  if (typeof body !== "object" || body === null || Array.isArray(body)) return undefined;
  const detail = (body as Record<string, unknown>).detail;
  if (typeof detail === "string") return detail;
  if (Array.isArray(detail)) {
    return detail
      .map((item) => (typeof item === "object" && item !== null && "msg" in item ? itemText((item as { msg: unknown }).msg) : itemText(item)))
      .join("; ");
  }
  if (typeof detail === "object" && detail !== null) {
    const d = detail as Record<string, unknown>;
    const parts: string[] = [];
    if (typeof d.message === "string") parts.push(d.message);
    if (Array.isArray(d.errors) && d.errors.length > 0) {
      parts.push(
        d.errors
          .map((e) => {
            if (typeof e === "string") return e;
            if (typeof e === "object" && e !== null && "message" in e) return itemText((e as { message: unknown }).message);
            return itemText(e);
          })
          .join("; "),
      );
    }
    return parts.length > 0 ? parts.join(" ") : undefined;
  }
  return undefined;
}

/** One sentence for the user from any failure. */
export function describeApiError(error: unknown): string {
  if (isApiRequestError(error)) {
    const detail = extractApiErrorDetail(error.body);
    if (detail !== undefined && detail !== "") return detail;
    if (error.message) return error.message;
  }
  if (error instanceof Error) return error.message;
  if (typeof error === "object" && error !== null && typeof (error as { message?: unknown }).message === "string") {
    return (error as { message: string }).message;
  }
  return "Something went wrong";
}

interface RequestOptions {
  query?: QueryParams;
  /** Sent as JSON; a Blob is taken to hold JSON text already (see jsonBody). */
  json?: unknown;
  form?: FormData;
  /** Headers of this request alone (a save's If-Match, say). */
  headers?: Record<string, string>;
  responseType?: "json" | "blob" | "response";
}

async function readBody(res: Response): Promise<unknown> {
  return bodyOfText(await res.text());
}

/** The address and headers of a request as apiRequest sends it, for a reader that fetches it elsewhere (a worker). */
export function requestParts(path: string, query?: QueryParams, form = false): { url: string; headers: Record<string, string> } {
  const q = buildQuery(query);
  const headers: Record<string, string> = form ? {} : { "Content-Type": "application/json" };
  if (apiToken) headers[TOKEN_HEADER] = apiToken;
  return { url: apiOrigin + path + (q ? `?${q}` : ""), headers };
}

/** The failure of a request that got no answer; `reason` is what fetch said. */
export function unreachableError(reason: string | undefined): ApiRequestError {
  return new ApiRequestError(`Could not reach the Quillmoor service${reason ? ` (${reason})` : ""}.`);
}

/** The failure of a request answered with a status outside 200..299; `body` as the answer's text reads (bodyOfText). */
export function statusError(status: number, body: unknown): ApiRequestError {
  return new ApiRequestError(`Request failed with status code ${status}`, status, body);
}

/** An answer's text as the client reads it: nothing when empty, the text when it is not JSON. */
export function bodyOfText(text: string): unknown {
  if (text === "") return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

export async function apiRequest<T = unknown>(method: string, path: string, options: RequestOptions = {}): Promise<T> {
  const { url, headers: common } = requestParts(path, options.query, Boolean(options.form));
  const headers = options.headers ? { ...common, ...options.headers } : common;
  let body: BodyInit | undefined;
  if (options.form) body = options.form;
  else if (options.json instanceof Blob) body = options.json;
  else if (options.json !== undefined) body = JSON.stringify(options.json);
  let res: Response;
  try {
    res = await fetch(url, { method, headers, body, credentials: "omit" });
  } catch (e) {
    throw unreachableError(e instanceof Error ? e.message : undefined);
  }
  if (res.status < 200 || res.status > 299) {
    const errBody = await readBody(res).catch(() => undefined);
    throw statusError(res.status, errBody);
  }
  if (options.responseType === "response") return res as unknown as T;
  if (options.responseType === "blob") return (await res.blob()) as unknown as T;
  return (await readBody(res)) as T;
}

export const api = {
  get: <T = unknown>(path: string, query?: QueryParams) => apiRequest<T>("GET", path, { query }),
  post: <T = unknown>(path: string, json?: unknown, query?: QueryParams) => apiRequest<T>("POST", path, { json, query }),
  put: <T = unknown>(path: string, json?: unknown, query?: QueryParams) => apiRequest<T>("PUT", path, { json, query }),
  del: <T = unknown>(path: string, query?: QueryParams) => apiRequest<T>("DELETE", path, { query }),
  postForm: <T = unknown>(path: string, form: FormData) => apiRequest<T>("POST", path, { form }),
};
