import { clsx, type ClassValue } from "clsx";
import { twMerge } from "tailwind-merge";

/** Joins class names; later classes win on conflicts (the caller's come last). */
export function cn(...inputs: ClassValue[]): string {
  return twMerge(clsx(inputs));
}
