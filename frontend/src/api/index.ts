// The one API client: one method per route the views use, in one file per API
// area, each area with the query keys of the reads its views share. Every path
// parameter is URI-component encoded; query keys without a value are left out.
export * from "./client";
export * from "./projects";
export * from "./models";
export * from "./execution";
export * from "./execution-socket";
export * from "./diagnostics";
export * from "./calibration";
export * from "./sensitivity";
export * from "./templates";
export * from "./statistics";
export { prepareJsonArrays } from "./json-body";
export * from "./data";
export * from "./results";
export * from "./scenarios";
export * from "./reporting";
export * from "./monitoring";
export * from "./settings";
export type * from "./types";
