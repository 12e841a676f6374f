import { Slider as S } from "radix-ui";
import * as React from "react";
import { cn } from "@/lib/cn";

export function Slider({ className, ...props }: React.ComponentProps<typeof S.Root>) {
  const count = (props.value ?? props.defaultValue ?? [0]).length;
  return (
    <S.Root className={cn("relative flex w-full touch-none items-center select-none data-[disabled]:opacity-60", className)} {...props}>
      <S.Track className="relative h-1.5 w-full grow overflow-hidden rounded-full bg-input">
        <S.Range className="absolute h-full bg-primary" />
      </S.Track>
      {Array.from({ length: count }, (_, i) => (
        <S.Thumb
          key={i}
          aria-label={props["aria-label"]}
          className="block size-4 rounded-full border border-primary bg-background shadow-sm outline-none focus-visible:ring-3 focus-visible:ring-ring/30"
        />
      ))}
    </S.Root>
  );
}
