// One popup per clicked feature, each an interface root of its own inside
// Leaflet's popup element. The popups are kept apart from the drawn layers so
// that a redraw leaves them open; several can be open at once, and each one
// the user has not moved comes down or aside to lie inside the map.
import L from "leaflet";
import * as React from "react";
import { createRoot, type Root } from "react-dom/client";
import type { Feature, MapLayer } from "@/lib/map-layers";
import { FeaturePopup } from "./feature-popup";
import type { PopupHandle, PopupStore } from "./popup-store";

/** Opens the popup of a feature (or brings its open one to the front); `onOpen` is called on every click. */
export function useFeaturePopups(mapRef: React.RefObject<L.Map | null>, store: PopupStore, onOpen: (layer: MapLayer, props: Record<string, unknown>) => void) {
  const roots = React.useRef(new Set<Root>());
  const popups = React.useRef(new Map<string, L.Popup>());
  const openPopup = React.useCallback(
    (layer: MapLayer, feature: Feature, key: string, at: L.LatLng) => {
      const map = mapRef.current;
      if (!map) return;
      onOpen(layer, feature.properties ?? {});
      const open = popups.current.get(key);
      if (open) {
        open.bringToFront();
        return;
      }
      const el = document.createElement("div");
      let movedByUser = false;
      let anchor: { at: L.LatLng; view: string; point: L.Point } | null = null;
      const popup = L.popup({ className: "map-feature-popup", autoClose: false, closeOnClick: false, autoPan: false, minWidth: 50, maxWidth: 100_000 })
        .setLatLng(at)
        .setContent(el);
      const handle: PopupHandle = {
        moveBy: (dx, dy) => {
          const m = mapRef.current;
          const where = popup.getLatLng();
          if (!m || !where || !popup.isOpen()) return;
          // Screen points of a place are whole pixels: many small moves keep
          // their own fractional point while the map's view stays the same.
          const view = `${m.getZoom()}:${m.containerPointToLayerPoint([0, 0]).toString()}`;
          const from = anchor && anchor.at === where && anchor.view === view ? anchor.point : m.latLngToContainerPoint(where);
          const point = from.add([dx, dy]);
          popup.setLatLng(m.containerPointToLatLng(point));
          anchor = { at: popup.getLatLng()!, view, point };
          popup.getElement()?.classList.add("map-popup-moved");
        },
        relayout: () => {
          if (!popup.isOpen()) return;
          // Leaflet's update() re-inserts the content, which would end a resize
          // drag (the handle loses its pointer); size and place it without that.
          const inner = popup as unknown as { _updateLayout?: () => void; _updatePosition?: () => void };
          if (inner._updateLayout && inner._updatePosition) {
            inner._updateLayout();
            inner._updatePosition();
          } else popup.update();
        },
        holdMap: (held) => {
          const m = mapRef.current;
          if (!m) return;
          if (held) {
            movedByUser = true;
            m.dragging.disable();
          } else m.dragging.enable();
        },
        keepInView: () => {
          const m = mapRef.current;
          const box = popup.getElement()?.getBoundingClientRect();
          if (!m || !box || movedByUser || !popup.isOpen()) return;
          // The map never pans for a popup: the popup comes down or aside instead.
          const area = m.getContainer().getBoundingClientRect();
          const gap = 8;
          const dy = Math.max(0, area.top + gap - box.top);
          let dx = 0;
          if (box.right > area.right - gap) dx = area.right - gap - box.right;
          if (box.left + dx < area.left + gap) dx = area.left + gap - box.left;
          if (dx || dy) handle.moveBy(dx, dy);
        },
      };
      const root = createRoot(el);
      roots.current.add(root);
      popups.current.set(key, popup);
      popup.on("remove", () => {
        popups.current.delete(key);
        if (roots.current.delete(root)) queueMicrotask(() => root.unmount());
      });
      popup.openOn(map);
      root.render(<FeaturePopup layer={layer} feature={feature} store={store} handle={handle} />);
    },
    [mapRef, store, onOpen],
  );
  return { openPopup, roots, popups };
}
