// Map: the watershed map of a project (the Map page and the editor's Map mode).
// Other areas import it through this file.
export { WatershedMap } from "./watershed-map";
