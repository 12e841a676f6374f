// The run state of one analysis panel: the request in flight, its answer and
// the error shown, which is either a check of the input or the refusal.
import { useMutation } from "@tanstack/react-query";
import * as React from "react";
import { describeApiError, statisticsMutations, type StatisticsAnswer, type StatisticsMethod, type StatisticsRequest } from "@/api";

function failureText(error: unknown, fallback: string): string {
  const text = error instanceof Error || (typeof error === "object" && error !== null) ? describeApiError(error) : "";
  return text && text !== "Something went wrong" ? text : fallback;
}

interface AnalysisRun<M extends StatisticsMethod> {
  loading: boolean;
  result: StatisticsAnswer<M> | undefined;
  error: string | null;
  /** Shows a message in place of a run. */
  refuse: (message: string) => void;
  /** Forgets the answer and the error. */
  clear: () => void;
  run: (body: StatisticsRequest<M>) => void;
}

export function useAnalysisRun<M extends StatisticsMethod>(method: M, failure: string): AnalysisRun<M> {
  const mutation = useMutation(statisticsMutations.analysis(method));
  const [refusal, setRefusal] = React.useState<string | null>(null);
  const { reset, mutate } = mutation;
  const run = React.useCallback(
    (body: StatisticsRequest<M>) => {
      setRefusal(null);
      reset();
      mutate(body);
    },
    [reset, mutate],
  );
  const refuse = React.useCallback(
    (message: string) => {
      reset();
      setRefusal(message);
    },
    [reset],
  );
  const clear = React.useCallback(() => {
    reset();
    setRefusal(null);
  }, [reset]);
  return {
    clear,
    loading: mutation.isPending,
    result: mutation.isSuccess ? mutation.data : undefined,
    error: refusal ?? (mutation.isError ? failureText(mutation.error, failure) : null),
    refuse,
    run,
  };
}
