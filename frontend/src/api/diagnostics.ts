// Diagnostics: the pre-run check, the diagnosis of a failed run, the health check.
import { queryOptions } from "@tanstack/react-query";
import { api, seg } from "./client";
import { areaKey } from "./keys";

const diagnosticsKey = areaKey("diagnostics");

/** A problem the pre-run check found in the model files, with where it is and what to do. */
interface PreflightIssue {
  severity: string;
  category: string;
  message: string;
  file: string | null;
  line: number | null;
  suggestion: string | null;
  /** False on an error Raven runs on without part of the model; absent on one that stops it. */
  raven_stops?: boolean;
}

/** The pre-run check of the model files. */
export interface ModelValidation {
  is_valid: boolean;
  errors: PreflightIssue[];
  warnings: PreflightIssue[];
  info: PreflightIssue[];
  summary: { errors: number; warnings: number; info: number };
}

/** Raven's error file in short: its counts and, in the diagnosis, its first error. */
export interface RavenLogSummary {
  message: string;
  error_count: number;
  warning_count: number;
  advisory_count: number;
  first_error?: string | null;
}

/** The diagnosis of the last run's output. */
export interface RunDiagnosis {
  status: "errors" | "warnings" | "ok";
  error_count: number;
  warning_count: number;
  info: string[];
  quillmoor_qa: { error_count: number; warning_count: number; errors: string[]; warnings: string[] };
  raven_log: RavenLogSummary | null;
  hydrograph_analysis: {
    has_negative_flows: boolean;
    has_nan_values: boolean;
    extreme_ratio: number | null;
    zero_flow_days: number | null;
    constant_flow_periods: number;
  };
  water_balance_analysis: { has_negative_storage: boolean; balance_error: number | null };
  numerical_stability: { has_non_finite_values: boolean };
  performance_metrics: Record<string, number | null>;
  storage_analysis: { min_storage: number | null; max_storage: number | null; avg_storage: number | null };
  findings: string[];
  summary: string;
}

/** The short check after a run: Raven's message counts and the main issues. */
export interface HealthCheck {
  status: string;
  error_count: number;
  warning_count: number;
  main_issues: string[];
  quillmoor_qa: { error_count: number; warning_count: number };
  raven_log: RavenLogSummary | null;
}

export const diagnosticsApi = {
  validateModel: (projectId: string, strict = false) => api.post<ModelValidation>("/api/diagnostics/validate", { project_id: projectId, strict }),
  diagnose: (projectId: string, executionId?: string) =>
    api.post<RunDiagnosis>("/api/diagnostics/diagnose", { project_id: projectId, execution_id: executionId }),
  healthCheck: (projectId: string) => api.get<HealthCheck>(`/api/diagnostics/health-check/${seg(projectId)}`),
};

// Query keys of the diagnostic reads that views share: ["diagnostics", kind, project].
export const diagnosticsQueries = {
  all: () => diagnosticsKey(),
  /** The pre-run check of the model, not strict. */
  preflight: (projectId: string) =>
    queryOptions({ queryKey: diagnosticsKey("preflight", projectId), queryFn: () => diagnosticsApi.validateModel(projectId, false) }),
};
