import { QueryClient } from "@tanstack/react-query";

/** The interface's one query cache, shared by every view (also by separate drawing roots). */
export const queryClient = new QueryClient({
  defaultOptions: {
    queries: { refetchOnWindowFocus: false, retry: 1, staleTime: 30_000 },
    mutations: { retry: 0 },
  },
});
