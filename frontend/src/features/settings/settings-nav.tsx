// The Settings dialog's page list and its search.
import * as React from "react";
import { Input } from "@/components/ui/input";
import { Kbd } from "@/components/ui/kbd";
import { cn } from "@/lib/cn";
import type { SettingsPage } from "@/lib/settings-values";

/** The dialog's list of pages, by group, with the search that narrows it; Enter opens the first page found. */
export function SettingsNav({
  search,
  onSearch,
  searchRef,
  pages,
  page,
  onPage,
}: {
  search: string;
  onSearch: (search: string) => void;
  searchRef: React.RefObject<HTMLInputElement | null>;
  pages: readonly SettingsPage[];
  page: string;
  onPage: (id: SettingsPage["id"]) => void;
}) {
  const groups = (["", "Preferences", "Engine"] as const)
    .map((g) => ({ heading: g, pages: pages.filter((p) => p.group === g) }))
    .filter((g) => g.pages.length > 0);
  return (
    <nav aria-label="Settings pages" className="flex w-52 shrink-0 flex-col gap-3 overflow-y-auto border-r bg-muted/40 p-3 dark:bg-white/2">
      <div className="relative">
        <Input
          ref={searchRef}
          placeholder="Search"
          aria-label="Search settings"
          className="pr-7"
          value={search}
          onChange={(e) => onSearch(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && pages[0]) {
              e.preventDefault();
              onPage(pages[0].id);
            }
          }}
        />
        <Kbd className="pointer-events-none absolute top-1/2 right-2 -translate-y-1/2">/</Kbd>
      </div>
      {groups.map((g) => (
        <div key={g.heading || "main"} className="flex flex-col gap-0.5">
          {g.heading && <div className="px-2 pb-1 text-xs font-medium text-muted-foreground">{g.heading}</div>}
          {g.pages.map((p) => (
            <button
              key={p.id}
              type="button"
              aria-current={p.id === page ? "page" : undefined}
              onClick={() => onPage(p.id)}
              className={cn(
                "rounded-md px-2 py-1.5 text-left text-sm outline-none hover:bg-accent focus-visible:ring-2 focus-visible:ring-ring",
                p.id === page && "bg-accent font-medium text-accent-foreground",
              )}
            >
              {p.label}
            </button>
          ))}
        </div>
      ))}
    </nav>
  );
}
