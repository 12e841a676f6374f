// The import wizard's state and its four requests. The server keeps nothing
// between them, so every request sends the chosen file again.
import * as React from "react";
import { dataApi, describeApiError } from "@/api";
import {
  chosenSubbasin,
  importOptionsOf,
  initialWizardState,
  parseOptionsOf,
  subbasinChoices,
  wizardReducer,
  type SubbasinChoice,
  type WizardAction,
  type WizardState,
} from "./data-import";
import { useModelFacts } from "@/hooks/model-facts";

/** The error text of a refused request, or the step's own text when it gives none. */
const refusalText = (e: unknown, fallback: string): string => describeApiError(e) || fallback;

export interface ImportWizard {
  state: WizardState;
  dispatch: React.Dispatch<WizardAction>;
  subbasins: SubbasinChoice[];
  subbasin: number | undefined;
  chooseFile(file: File | null): void;
  reanalyze(): void;
  runQualityCheck(): void;
  writeInput(): void;
}

export function useImportWizard(projectId: string, onImportComplete: () => void): ImportWizard {
  const [state, dispatch] = React.useReducer(wizardReducer, initialWizardState);
  // Every subbasin of the .rvh files the model reads, as the server reads them.
  const facts = useModelFacts(projectId);
  const subbasins = React.useMemo(() => subbasinChoices(facts.data ?? null), [facts.data]);
  const subbasin = chosenSubbasin(state, subbasins);
  const completeRef = React.useRef(onImportComplete);
  completeRef.current = onImportComplete;

  const analyze = React.useCallback(
    async (file: File, s: WizardState, reanalyze: boolean) => {
      dispatch({ type: "analysisStarted", reanalyze });
      try {
        const options = parseOptionsOf(s);
        dispatch({ type: "columnsRead", answer: await dataApi.parsePreview(projectId, file, options) });
        dispatch({ type: "profileRead", answer: await dataApi.detectSource(projectId, file, options) });
      } catch (e) {
        dispatch({ type: "failed", message: refusalText(e, "Could not analyze uploaded file") });
      } finally {
        dispatch({ type: "finished" });
      }
    },
    [projectId],
  );

  const chooseFile = (file: File | null) => {
    dispatch({ type: "fileChosen", file });
    if (file) void analyze(file, state, false);
  };

  const reanalyze = () => {
    if (state.file) void analyze(state.file, state, true);
  };

  const runQualityCheck = async () => {
    if (!state.file) return dispatch({ type: "failed", message: "Upload a file first" });
    dispatch({ type: "qualityStarted" });
    try {
      dispatch({ type: "qualityRead", answer: await dataApi.normalizePreview(projectId, state.file, importOptionsOf(state, subbasin)) });
    } catch (e) {
      dispatch({ type: "failed", message: refusalText(e, "Normalization preview failed") });
    } finally {
      dispatch({ type: "finished" });
    }
  };

  const write = async () => {
    if (!state.file) return dispatch({ type: "failed", message: "Upload a file first" });
    dispatch({ type: "writeStarted" });
    try {
      const answer = await dataApi.prepareRavenInput(projectId, state.file, importOptionsOf(state, subbasin));
      dispatch({ type: "writeRead", answer });
      if (typeof answer === "object" && answer !== null && answer.success === true) completeRef.current();
    } catch (e) {
      dispatch({ type: "failed", message: refusalText(e, "Failed to write Raven input") });
    } finally {
      dispatch({ type: "finished" });
    }
  };

  return {
    state,
    dispatch,
    subbasins,
    subbasin,
    chooseFile,
    reanalyze,
    runQualityCheck: () => void runQualityCheck(),
    writeInput: () => void write(),
  };
}
