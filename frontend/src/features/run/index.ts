// Run: the Run page, with its banners, blockers, engine, recent runs and
// output options. The run workflow itself is part of the workspace.
export { RavenPathForm } from "./raven-path-form";
