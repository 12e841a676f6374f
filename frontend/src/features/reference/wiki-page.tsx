// The Raven reference page: a searchable offline catalogue of Raven's concepts,
// with the shown entry kept in the address (?entry=).
import { BookOpen, Check, Copy, ExternalLink, Search } from "lucide-react";
import * as React from "react";
import { Link, useParams, useSearchParams } from "react-router";
import { Button } from "@/components/ui/button";
import { EmptyState } from "@/components/ui/empty-state";
import { Input } from "@/components/ui/input";
import { Label } from "@/components/ui/label";
import { SimpleSelect } from "@/components/ui/select";
import { LayoutContainer } from "@/components/page";
import { cn } from "@/lib/cn";
import {
  CATEGORIES,
  MANUAL_URL,
  categoryLabel,
  filterEntries,
  shownEntry,
  wikiCatalogue,
  type CategoryId,
  type WikiEntry,
  type WikiSection,
} from "./raven-reference";

export default function WikiPage() {
  const { projectId = "" } = useParams();
  const [params, setParams] = useSearchParams();
  const [search, setSearch] = React.useState("");
  const [category, setCategory] = React.useState<CategoryId | "all">("all");
  const entries = wikiCatalogue();
  const listed = React.useMemo(() => filterEntries(entries, search, category), [entries, search, category]);
  const requested = params.get("entry");
  const shown = shownEntry(entries, listed, requested);

  React.useEffect(() => {
    if (shown && shown.id !== requested) {
      setParams(
        (p) => {
          const next = new URLSearchParams(p);
          next.set("entry", shown.id);
          return next;
        },
        { replace: true },
      );
    }
  }, [shown, requested, setParams]);

  const open = (id: string) =>
    setParams((p) => {
      const next = new URLSearchParams(p);
      next.set("entry", id);
      return next;
    });

  if (!projectId) {
    return (
      <EmptyState
        title="No project selected"
        description="Open a project to browse the wiki."
        action={
          <Button asChild variant="outline">
            <Link to="/">Back to projects</Link>
          </Button>
        }
      />
    );
  }
  const known = new Set(entries.map((e) => e.id));
  return (
    <LayoutContainer width="xl">
      <header className="flex flex-wrap items-end justify-between gap-2">
        <div>
          <h1 className="text-lg font-medium">Raven reference</h1>
          <p className="text-sm text-muted-foreground">
            Processes, algorithms, state variables and forcings summarised from the Raven manual (version 3.7). Consult the full manual for your Raven version
            before relying on details.
          </p>
        </div>
        <Button asChild variant="outline" size="sm">
          <a href={MANUAL_URL} target="_blank" rel="noopener noreferrer">
            <ExternalLink />
            Full manual
          </a>
        </Button>
      </header>
      <div className="flex flex-wrap items-end gap-3">
        <div className="flex min-w-64 flex-1 flex-col gap-1">
          <Label htmlFor="wiki-search">Search</Label>
          <div className="relative">
            <Search className="pointer-events-none absolute top-1/2 left-2.5 size-4 -translate-y-1/2 text-muted-foreground" />
            <Input
              id="wiki-search"
              className="pl-8"
              placeholder="Search processes, algorithms, states, forcings…"
              aria-label="Search the reference"
              value={search}
              onChange={(e) => setSearch(e.target.value)}
            />
          </div>
        </div>
        <div className="flex flex-col gap-1">
          <Label>Category</Label>
          <SimpleSelect
            aria-label="Category"
            className="w-48"
            value={category}
            onValueChange={(v) => setCategory(v as CategoryId | "all")}
            options={[{ value: "all", label: "All" }, ...CATEGORIES.map((c) => ({ value: c.id, label: c.label }))]}
          />
        </div>
      </div>
      <div className="grid gap-4 md:grid-cols-[minmax(16rem,22rem)_1fr]">
        <section aria-label="Topics" className="flex min-w-0 flex-col gap-2 rounded-lg border bg-card p-2">
          <div className="flex items-baseline justify-between px-1">
            <h2 className="text-sm font-medium">Topics</h2>
            <span className="text-xs text-muted-foreground" data-testid="wiki-count">
              {`${listed.length} ${listed.length === 1 ? "entry" : "entries"}`}
            </span>
          </div>
          {listed.length === 0 ? (
            <EmptyState
              title="No matching entries"
              description="Try a different search term or clear the category filter."
              action={
                <Button
                  variant="outline"
                  size="sm"
                  onClick={() => {
                    setSearch("");
                    setCategory("all");
                  }}
                >
                  Clear filters
                </Button>
              }
            />
          ) : (
            <ul className="flex max-h-[min(28rem,60vh)] flex-col gap-0.5 overflow-auto md:max-h-[calc(100vh-18rem)]" data-testid="wiki-topics">
              {listed.map((e) => (
                <li key={e.id}>
                  <button
                    type="button"
                    aria-current={e.id === shown?.id ? "true" : undefined}
                    onClick={() => open(e.id)}
                    className={cn("w-full rounded-md px-2 py-1.5 text-left hover:bg-muted", e.id === shown?.id && "bg-accent text-accent-foreground")}
                  >
                    <div className="truncate text-sm font-medium">{e.title}</div>
                    <div className="line-clamp-2 text-xs text-muted-foreground">{`${categoryLabel(e.category)} · ${e.summary}`}</div>
                  </button>
                </li>
              ))}
            </ul>
          )}
        </section>
        <section aria-label="Details" className="min-w-0 rounded-lg border bg-card p-4" data-testid="wiki-details">
          {shown ? (
            <EntryDetails entry={shown} open={open} known={known} entries={entries} />
          ) : (
            <EmptyState
              icon={<BookOpen />}
              title="Select an entry"
              description="Choose a guide or catalog item from the list."
              action={
                <Button asChild variant="outline">
                  <Link to={`/project/${encodeURIComponent(projectId)}/config`}>Open Model setup</Link>
                </Button>
              }
            />
          )}
        </section>
      </div>
    </LayoutContainer>
  );
}

function CopyName({ text }: { text: string }) {
  const [copied, setCopied] = React.useState(false);
  React.useEffect(() => {
    if (!copied) return;
    const t = window.setTimeout(() => setCopied(false), 1500);
    return () => window.clearTimeout(t);
  }, [copied]);
  return (
    <Button
      variant="outline"
      size="sm"
      onClick={() =>
        void navigator.clipboard?.writeText(text).then(
          () => setCopied(true),
          () => setCopied(false),
        )
      }
    >
      {copied ? <Check /> : <Copy />}
      {copied ? "Copied" : "Copy name"}
    </Button>
  );
}

function EntryDetails({ entry, open, known, entries }: { entry: WikiEntry; open: (id: string) => void; known: Set<string>; entries: WikiEntry[] }) {
  return (
    <article className="flex flex-col gap-3">
      <header className="flex flex-wrap items-start justify-between gap-2">
        <div className="min-w-0">
          <div className="text-xs text-muted-foreground">{`${categoryLabel(entry.category)}${entry.source === "guide" ? " · Guide" : ""}`}</div>
          <h2 className="text-xl font-medium break-words" data-testid="wiki-title">
            {entry.title}
          </h2>
          <p className="text-sm text-muted-foreground">{entry.summary}</p>
        </div>
        <div className="flex gap-2">
          <CopyName text={entry.title} />
          <Button asChild variant="outline" size="sm">
            <a href={entry.manualUrl} target="_blank" rel="noopener noreferrer">
              <ExternalLink />
              Raven Manual
            </a>
          </Button>
        </div>
      </header>
      {entry.body.map((s, i) => (
        <Section key={i} section={s} open={open} known={known} entries={entries} />
      ))}
    </article>
  );
}

function Section({ section: s, open, known, entries }: { section: WikiSection; open: (id: string) => void; known: Set<string>; entries: WikiEntry[] }) {
  switch (s.type) {
    case "heading":
      return <h3 className="pt-1 text-sm font-medium">{s.text}</h3>;
    case "paragraph":
      return <p className="text-sm leading-relaxed">{s.text}</p>;
    case "bullets":
      return (
        <ul className="list-disc pl-5 text-sm">
          {s.items.map((b) => (
            <li key={b}>{b}</li>
          ))}
        </ul>
      );
    case "kv":
      return (
        <dl className="grid gap-2 text-sm sm:grid-cols-2">
          {s.rows.map((r) => (
            <div key={r.label}>
              <dt className="text-xs text-muted-foreground">{r.label}</dt>
              <dd>{r.value}</dd>
            </div>
          ))}
        </dl>
      );
    case "option-list":
      return (
        <ul className="flex flex-col divide-y rounded-md border text-sm">
          {s.items.map((item) => {
            const inner = (
              <>
                <div className="flex items-baseline justify-between gap-2">
                  <span className="font-medium">{item.title}</span>
                  {item.meta && <span className="text-right text-xs text-muted-foreground">{item.meta}</span>}
                </div>
                <div className="text-muted-foreground">{item.description}</div>
              </>
            );
            return (
              <li key={item.title}>
                {item.id && known.has(item.id) ? (
                  <button type="button" className="w-full px-3 py-2 text-left hover:bg-muted" onClick={() => open(item.id!)}>
                    {inner}
                  </button>
                ) : (
                  <div className="px-3 py-2">{inner}</div>
                )}
              </li>
            );
          })}
        </ul>
      );
    case "parameters":
      return (
        <ul className="flex flex-col gap-2 text-sm">
          {s.items.map((p) => (
            <li key={p.name} className="rounded-md border px-3 py-2">
              <div>
                <span className="font-medium">{p.label}</span> <span className="text-muted-foreground">{p.name}</span>
              </div>
              <div>{p.help}</div>
              <div className="text-xs text-muted-foreground">
                {[p.required ? "Required" : "Optional", p.unit ? `Unit: ${p.unit}` : null, p.defaultValue ? `Default: ${p.defaultValue}` : null]
                  .filter(Boolean)
                  .join(" · ")}
              </div>
            </li>
          ))}
        </ul>
      );
    case "related": {
      const related = s.ids.map((id) => entries.find((e) => e.id === id)).filter((e): e is WikiEntry => e !== undefined);
      if (!related.length) return null;
      return (
        <div className="flex flex-col gap-1">
          <h3 className="pt-1 text-sm font-medium">Related topics</h3>
          <div className="grid gap-1 sm:grid-cols-2">
            {related.map((e) => (
              <button key={e.id} type="button" className="rounded-md border px-3 py-2 text-left text-sm hover:bg-muted" onClick={() => open(e.id)}>
                <div className="font-medium">{e.title}</div>
                <div className="line-clamp-2 text-xs text-muted-foreground">{`${categoryLabel(e.category)} · ${e.summary}`}</div>
              </button>
            ))}
          </div>
        </div>
      );
    }
  }
}
