import { CircleHelp } from "lucide-react";
import * as React from "react";
import { createPortal } from "react-dom";
import { useLocation } from "react-router";
import { Tooltip } from "@/components/ui/tooltip";
import { cn } from "@/lib/cn";
import { activeProjectPage, projectIdFromPath, projectPageById } from "@/lib/project-pages";

/** The workspace header's slot for a page's actions: the frame that shows the header provides it; none outside a workspace. */
export const HeaderSlotContext = React.createContext<HTMLElement | null>(null);

/** Renders its children into the workspace header's slot; nothing outside a workspace. */
export function HeaderActions({ children }: { children?: React.ReactNode }) {
  const slot = React.useContext(HeaderSlotContext);
  return slot ? createPortal(children, slot) : null;
}

function useHasHeaderSlot(): boolean {
  return Boolean(React.useContext(HeaderSlotContext));
}

type LayoutWidth = "content" | "wide" | "xl" | "fluid" | "full";
const MAX_WIDTH: Record<LayoutWidth, string> = { content: "max-w-[48rem]", wide: "max-w-[72rem]", xl: "max-w-[88rem]", fluid: "", full: "" };

export function LayoutContainer({
  width = "xl",
  size = "default",
  className,
  children,
}: {
  width?: LayoutWidth;
  size?: "default" | "compact";
  className?: string;
  children?: React.ReactNode;
}) {
  const inWorkspace = useHasHeaderSlot();
  const compact = size === "compact";
  const spacing =
    inWorkspace && width !== "full"
      ? cn(compact ? "gap-3" : "gap-4", "p-3 @min-[48rem]/workspace:px-5 @min-[48rem]/workspace:py-4")
      : cn(compact ? "gap-2" : "gap-3", "py-1.5", width !== "full" && "px-3 md:px-4");
  return (
    <div data-testid="layout-container" data-layout-width={width} className={cn("mx-auto flex w-full flex-col", MAX_WIDTH[width], spacing, className)}>
      {children}
    </div>
  );
}

export function PageHeader({
  title,
  description,
  actions,
  helpText,
  helpLink,
}: {
  title?: React.ReactNode;
  description?: React.ReactNode;
  actions?: React.ReactNode;
  helpText?: string;
  helpLink?: string;
}) {
  const { pathname } = useLocation();
  const inWorkspace = useHasHeaderSlot();
  const projectId = projectIdFromPath(pathname);
  const page = projectId ? projectPageById(activeProjectPage(pathname, projectId) ?? "") : undefined;
  const heading = title ?? page?.label;
  const text = title == null ? (description ?? page?.description) : description;
  if (inWorkspace) return actions ? <HeaderActions>{actions}</HeaderActions> : null;
  const href = helpLink ?? "#";
  const external = href.startsWith("http");
  return (
    <header className="flex flex-wrap items-end justify-between gap-x-4 gap-y-2 pt-2">
      <div className="min-w-0">
        <div className="flex items-center gap-1.5">
          {heading != null && <h1 className="text-lg font-medium text-foreground-heading">{heading}</h1>}
          {helpText && (
            <Tooltip content={helpText}>
              <a
                href={href}
                aria-label={helpText || "Help"}
                className="text-muted-foreground hover:text-foreground"
                {...(external ? { target: "_blank", rel: "noopener noreferrer" } : {})}
              >
                <CircleHelp className="size-3.5" />
              </a>
            </Tooltip>
          )}
        </div>
        {text != null && <p className="text-sm text-muted-foreground">{text}</p>}
      </div>
      {actions != null && <div className="flex flex-wrap items-center gap-2">{actions}</div>}
    </header>
  );
}
