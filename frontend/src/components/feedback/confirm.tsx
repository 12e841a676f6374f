import * as React from "react";
import { Button } from "@/components/ui/button";
import { Dialog, DialogBody, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "@/components/ui/dialog";

interface ConfirmRequest {
  title: string;
  description?: React.ReactNode;
  confirmLabel?: string;
  cancelLabel?: string;
  destructive?: boolean;
}

type ConfirmFn = (request: ConfirmRequest) => Promise<boolean>;
const ConfirmContext = React.createContext<ConfirmFn | null>(null);

export function ConfirmDialogProvider({ children }: { children?: React.ReactNode }) {
  const [request, setRequest] = React.useState<ConfirmRequest | null>(null);
  const pending = React.useRef<((answer: boolean) => void) | null>(null);

  const settle = React.useCallback((answer: boolean) => {
    const resolve = pending.current;
    pending.current = null;
    setRequest(null);
    resolve?.(answer);
  }, []);

  const confirm = React.useCallback<ConfirmFn>((next) => {
    pending.current?.(false);
    return new Promise<boolean>((resolve) => {
      pending.current = resolve;
      setRequest(next);
    });
  }, []);

  return (
    <ConfirmContext.Provider value={confirm}>
      {children}
      <Dialog open={request !== null} onOpenChange={(open) => !open && settle(false)}>
        {request && (
          <DialogContent variant="sectioned" showCloseButton={false} className="sm:max-w-[28rem]">
            <DialogHeader>
              <DialogTitle>{request.title}</DialogTitle>
              {request.description != null ? (
                <DialogDescription asChild={typeof request.description !== "string"}>
                  {typeof request.description === "string" ? request.description : <div>{request.description}</div>}
                </DialogDescription>
              ) : (
                <DialogDescription className="sr-only">Confirm this action.</DialogDescription>
              )}
            </DialogHeader>
            <DialogBody className="pb-3" />
            <DialogFooter variant="band">
              <Button size="sm" variant="ghost" onClick={() => settle(false)}>
                {request.cancelLabel ?? "Cancel"}
              </Button>
              <Button size="sm" variant={request.destructive ? "destructive" : "default"} autoFocus onClick={() => settle(true)}>
                {request.confirmLabel ?? "Continue"}
              </Button>
            </DialogFooter>
          </DialogContent>
        )}
      </Dialog>
    </ConfirmContext.Provider>
  );
}

export function useConfirm(): ConfirmFn {
  const fn = React.useContext(ConfirmContext);
  if (!fn) throw new Error("useConfirm must be used inside ConfirmDialogProvider");
  return fn;
}

export function useOptionalConfirm(): ConfirmFn | null {
  return React.useContext(ConfirmContext);
}
