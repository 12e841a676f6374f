// Reference: the offline Raven reference page. Other areas import it through
// this file.
export { default as WikiPage } from "./wiki-page";
