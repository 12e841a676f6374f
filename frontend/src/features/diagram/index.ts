// Diagram: the interactive conceptual diagram of the model (the Model layout
// page and the editor's Diagram mode). Other areas import it through this file.
export { ConceptualModelViewer } from "./conceptual-diagram";
