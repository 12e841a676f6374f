// The query keys of each API area form one tree: the area's name, then the
// kind of read, then what the read depends on (a project, a run, a file, a
// period). Invalidating a key reaches every entry below it: an area's `all()`
// reaches all its reads, and a read's key every variant of it.
export function areaKey<const A extends string>(area: A) {
  return <const T extends readonly unknown[]>(...rest: T): readonly [A, ...T] => [area, ...rest] as const;
}
