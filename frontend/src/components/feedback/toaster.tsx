// The notices' corner of the window, loaded apart from the interface's first
// code: the notices library is not needed before the first notice.
import { CircleAlert, CircleCheck, Info, TriangleAlert } from "lucide-react";
import * as React from "react";
import { Toaster, toast } from "sonner";
import { toasterMounted } from "./toast-bridge";

export { toast };

export default function AppToaster({ theme }: { theme: "light" | "dark" }) {
  // After the library's own effects, which are its children's: from here on a notice is shown.
  React.useEffect(() => toasterMounted(), []);
  return (
    <Toaster
      theme={theme}
      position="bottom-right"
      visibleToasts={3}
      duration={4000}
      hotkey={["altKey", "KeyT"]}
      icons={{
        success: <CircleCheck className="size-4" />,
        info: <Info className="size-4" />,
        warning: <TriangleAlert className="size-4" />,
        error: <CircleAlert className="size-4" />,
      }}
      toastOptions={{
        style: {
          background: "var(--popover)",
          color: "var(--popover-foreground)",
          border: "1px solid var(--border)",
          borderRadius: "var(--radius-xl)",
        },
      }}
    />
  );
}
