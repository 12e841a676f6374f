import { cva, type VariantProps } from "class-variance-authority";
import { AlertCircle } from "lucide-react";
import * as React from "react";
import { cn } from "@/lib/cn";

const alertVariants = cva(
  "relative w-full rounded-lg border p-4 text-sm text-foreground [&>svg]:absolute [&>svg]:top-4 [&>svg]:left-4 [&>svg]:size-4 [&>svg~*]:pl-7",
  {
    variants: {
      variant: {
        default: "bg-card [&>svg]:text-muted-foreground",
        destructive: "border-destructive/32 bg-destructive/4 dark:bg-destructive/8 [&>svg]:text-destructive",
        success: "border-success/32 bg-success/4 dark:bg-success/8 [&>svg]:text-success",
        info: "border-info/32 bg-info/4 dark:bg-info/8 [&>svg]:text-info",
        warning: "border-warning/40 bg-warning/8 dark:bg-warning/10 [&>svg]:text-warning",
      },
    },
    defaultVariants: { variant: "default" },
  },
);

export function Alert({ className, variant, ...props }: React.ComponentProps<"div"> & VariantProps<typeof alertVariants>) {
  return <div role="alert" data-slot="alert" className={cn(alertVariants({ variant }), className)} {...props} />;
}
export function AlertTitle({ className, ...props }: React.ComponentProps<"div">) {
  return <div className={cn("mb-1 text-sm font-medium", className)} {...props} />;
}
export function AlertDescription({ className, ...props }: React.ComponentProps<"div">) {
  return <div className={cn("text-sm [&_p]:leading-relaxed", className)} {...props} />;
}

export function ErrorAlert({
  title = "Something went wrong",
  description,
  action,
  className,
}: {
  title?: string;
  description?: React.ReactNode;
  action?: React.ReactNode;
  className?: string;
}) {
  return (
    <Alert variant="destructive" className={className}>
      <AlertCircle />
      <AlertTitle>{title}</AlertTitle>
      {description != null && (
        <AlertDescription>
          <p>{description}</p>
        </AlertDescription>
      )}
      {action != null && <div className="mt-1.5">{action}</div>}
    </Alert>
  );
}
