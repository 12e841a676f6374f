export * from "./client";
export * from "./methods";
export type * from "./types";
