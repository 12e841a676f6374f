// Address segments are decoded for display and for the pages; a segment that
// is not valid percent encoding is shown as it stands instead of failing.
export function safeDecodeURIComponent(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}
