import { X } from "lucide-react";
import { Dialog as D } from "radix-ui";
import * as React from "react";
import { cn } from "@/lib/cn";
import { Button } from "./button";

export const Dialog = D.Root;

export function DialogContent({
  className,
  children,
  variant = "default",
  showCloseButton = true,
  ...props
}: React.ComponentProps<typeof D.Content> & { variant?: "default" | "sectioned"; showCloseButton?: boolean }) {
  return (
    <D.Portal>
      <D.Overlay className="dialog-backdrop fixed inset-0 z-50 data-[state=closed]:animate-out data-[state=open]:animate-in data-[state=closed]:fade-out data-[state=open]:fade-in" />
      <D.Content
        className={cn(
          "dialog-glass fixed top-1/2 left-1/2 z-50 w-[calc(100%-2rem)] -translate-x-1/2 -translate-y-1/2 overflow-hidden rounded-dialog border text-sm text-popover-foreground outline-none sm:max-w-lg",
          variant === "default" ? "grid gap-4 p-6" : "flex flex-col",
          className,
        )}
        {...props}
      >
        {children}
        {showCloseButton && (
          <D.Close asChild>
            <Button variant="ghost" size="icon-sm" className="absolute top-2.5 right-2.5">
              <X />
              <span className="sr-only">Close</span>
            </Button>
          </D.Close>
        )}
      </D.Content>
    </D.Portal>
  );
}

export function DialogHeader({ className, ...props }: React.ComponentProps<"div">) {
  return (
    <div
      className={cn("flex flex-col gap-1.5 text-left [.flex-col>&]:shrink-0 [.flex-col>&]:px-6 [.flex-col>&]:pt-6 [.flex-col>&]:pb-3", className)}
      {...props}
    />
  );
}
export function DialogTitle({ className, ...props }: React.ComponentProps<typeof D.Title>) {
  return <D.Title className={cn("pr-8 text-base leading-snug font-medium break-words text-foreground-heading", className)} {...props} />;
}
export function DialogDescription({ className, ...props }: React.ComponentProps<typeof D.Description>) {
  return (
    <D.Description className={cn("text-sm text-muted-foreground [&_a]:underline [&_a]:underline-offset-3 [&_a:hover]:text-foreground", className)} {...props} />
  );
}
export function DialogBody({ className, ...props }: React.ComponentProps<"div">) {
  return <div className={cn("min-h-0 flex-1 overflow-y-auto px-6 pt-1 pb-6", className)} {...props} />;
}
export function DialogFooter({ className, variant = "default", ...props }: React.ComponentProps<"div"> & { variant?: "default" | "band" }) {
  return (
    <div
      className={cn(
        "flex flex-col-reverse gap-2 sm:flex-row sm:justify-end",
        variant === "band" && "shrink-0 border-t bg-muted/72 px-6 py-4 dark:bg-white/2",
        className,
      )}
      {...props}
    />
  );
}

const MODAL_WIDTH = {
  sm: "sm:max-w-[28rem] max-w-[28rem]",
  md: "sm:max-w-[32rem] max-w-[32rem]",
  lg: "sm:max-w-[42rem] max-w-[42rem]",
  xl: "sm:max-w-[56rem] max-w-[56rem]",
};

export function Modal({
  open,
  onClose,
  title,
  description,
  footer,
  size = "md",
  children,
}: {
  open: boolean;
  onClose: () => void;
  title: React.ReactNode;
  description?: React.ReactNode;
  footer?: React.ReactNode;
  size?: keyof typeof MODAL_WIDTH;
  children?: React.ReactNode;
}) {
  return (
    <Dialog open={open} onOpenChange={(next) => !next && onClose()}>
      <DialogContent variant="sectioned" className={cn("max-h-[90vh]", MODAL_WIDTH[size])}>
        <DialogHeader>
          <DialogTitle>{title}</DialogTitle>
          {description != null ? <DialogDescription>{description}</DialogDescription> : <DialogDescription className="sr-only">{title}</DialogDescription>}
        </DialogHeader>
        <DialogBody className={footer ? "pb-5" : undefined}>{children}</DialogBody>
        {footer != null && <DialogFooter variant="band">{footer}</DialogFooter>}
      </DialogContent>
    </Dialog>
  );
}
