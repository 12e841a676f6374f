// The one reader of Raven's model text in the interface: words and comments
// as Raven splits a line, numbers as Raven reads them, where a referenced file
// is, the blocks of each kind of file, the tables the forms edit and the
// readiness of a model to run. Every view that reads a model file's text reads
// it through here.
export * from "./tokens";
export * from "./numbers";
export * from "./references";
export * from "./model";
export * from "./tables";
export * from "./rvt-form";
export * from "./readiness";
export * from "./open-texts";
export * from "./locate";
