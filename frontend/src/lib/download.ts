// Saves a blob or a text as a file download from the page. The object URL is
// released a moment later, once the browser has taken the download.
export function saveBlob(fileName: string, blob: Blob) {
  const url = URL.createObjectURL(blob);
  const a = document.createElement("a");
  a.href = url;
  a.download = fileName;
  document.body.appendChild(a);
  a.click();
  a.remove();
  window.setTimeout(() => URL.revokeObjectURL(url), 1000);
}

export function downloadText(fileName: string, text: string, type = "application/json") {
  saveBlob(fileName, new Blob([text], { type }));
}
