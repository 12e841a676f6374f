// The new-file wizard: choose a starter text, adjust its name and text, then
// create it in the project.
import * as React from "react";
import { describeApiError, modelsApi } from "@/api";
import { useNotify } from "@/components/feedback/notify";
import { Button } from "@/components/ui/button";
import { Modal } from "@/components/ui/dialog";
import { Input } from "@/components/ui/input";
import { Label } from "@/components/ui/label";
import { Progress } from "@/components/ui/progress";
import { Spinner } from "@/components/ui/spinner";
import { StepIndicator } from "@/components/ui/step-indicator";
import { Textarea } from "@/components/ui/textarea";
import { useModelTexts } from "@/hooks/model-files";
import { STARTER_FILE_TEMPLATES, type StarterTemplate } from "@/lib/model-starters";

const STEPS = [
  { id: "select", label: "Select", text: "Choose a starter template for a Raven input file.", progress: 33 },
  { id: "customize", label: "Customize", text: "Adjust the filename and content before saving.", progress: 66 },
  { id: "create", label: "Create", text: "Review details, then create the file in your project.", progress: 100 },
] as const;
type StepId = (typeof STEPS)[number]["id"];

const GROUPS: { category: StarterTemplate["category"]; title: string; description: string }[] = [
  { category: "required", title: "Required files", description: "Essential files for running a Raven model" },
  { category: "optional", title: "Optional files", description: "Advanced configuration files" },
  { category: "data", title: "Data files", description: "Input data and observations" },
];

const PREVIEW_CHARS = 500;

export function NewRavenFileWizard({
  projectId,
  open,
  onClose,
  onCreated,
}: {
  projectId: string;
  open: boolean;
  onClose: () => void;
  onCreated: (name: string) => void;
}) {
  const files = useModelTexts();
  const notify = useNotify();
  const [step, setStep] = React.useState<StepId>("select");
  const [template, setTemplate] = React.useState<StarterTemplate | null>(null);
  const [name, setName] = React.useState("");
  const [content, setContent] = React.useState("");
  const [busy, setBusy] = React.useState(false);
  const at = STEPS.findIndex((s) => s.id === step);
  const current = STEPS[at]!;

  const reset = () => {
    setStep("select");
    setTemplate(null);
    setName("");
    setContent("");
  };
  const close = () => {
    reset();
    onClose();
  };
  const choose = (t: StarterTemplate) => {
    setTemplate(t);
    setName(t.filename);
    setContent(t.content.replace("{{CREATION_DATE}}", new Date().toISOString().slice(0, 10)));
    setStep("customize");
  };
  const create = async () => {
    if (!name || !content) return;
    setBusy(true);
    try {
      await modelsApi.saveFile(projectId, name, content);
      await files.refreshFiles();
      close();
      onCreated(name);
    } catch (e) {
      notify.error("Failed to create file from template", describeApiError(e));
    } finally {
      setBusy(false);
    }
  };

  const footer = (
    <div className="flex w-full items-center justify-between gap-2">
      <Button variant="ghost" onClick={close}>
        Cancel
      </Button>
      <div className="flex gap-2">
        {step === "select" ? (
          <Button variant="outline" onClick={close}>
            Skip wizard
          </Button>
        ) : (
          <Button variant="outline" onClick={() => setStep(STEPS[at - 1]!.id)}>
            Back
          </Button>
        )}
        {step === "customize" && <Button onClick={() => setStep("create")}>Next</Button>}
        {step === "create" && (
          <Button disabled={busy} onClick={() => void create()}>
            {busy && <Spinner />}
            Create file
          </Button>
        )}
      </div>
    </div>
  );

  return (
    <Modal open={open} onClose={close} title="New Raven input file" description={current.text} size="lg" footer={footer}>
      <div className="flex flex-col gap-4">
        <div className="flex flex-col gap-2">
          <StepIndicator steps={STEPS.map((s) => ({ id: s.id, label: s.label }))} current={step} />
          <Progress value={current.progress} aria-label="Wizard progress" />
        </div>
        {step === "select" &&
          GROUPS.map((g) => (
            <section key={g.category} className="flex flex-col gap-1.5">
              <div>
                <h3 className="text-sm font-medium">{g.title}</h3>
                <p className="text-xs text-muted-foreground">{g.description}</p>
              </div>
              <div className="grid grid-cols-1 gap-1.5 sm:grid-cols-2">
                {STARTER_FILE_TEMPLATES.filter((t) => t.category === g.category).map((t) => (
                  <button
                    key={t.key}
                    type="button"
                    className="flex flex-col items-start gap-0.5 rounded-md border px-2.5 py-2 text-left outline-none hover:bg-accent/50 focus-visible:ring-2 focus-visible:ring-ring"
                    onClick={() => choose(t)}
                  >
                    <span className="text-sm font-medium">{t.name}</span>
                    <span className="text-xs text-muted-foreground">{t.description}</span>
                    <span className="font-mono text-xs text-muted-foreground">{t.filename}</span>
                  </button>
                ))}
              </div>
            </section>
          ))}
        {step === "customize" && (
          <div className="flex flex-col gap-3">
            <div className="text-sm">
              <span className="text-muted-foreground">Selected template</span> <span className="font-medium">{template?.name}</span>
            </div>
            <div className="flex flex-col gap-1.5">
              <Label htmlFor="wizard-filename">Filename</Label>
              <Input id="wizard-filename" placeholder="model.rvi" value={name} onChange={(e) => setName(e.target.value)} />
            </div>
            <div className="flex flex-col gap-1.5">
              <Label htmlFor="wizard-content">File content</Label>
              <Textarea id="wizard-content" rows={14} className="font-mono text-xs" value={content} onChange={(e) => setContent(e.target.value)} />
              <p className="text-xs text-muted-foreground">You can edit now or later in the model editor.</p>
            </div>
          </div>
        )}
        {step === "create" && (
          <div className="flex flex-col gap-3">
            <div>
              <h3 className="text-sm font-medium">Ready to create</h3>
              <p className="text-xs text-muted-foreground">Review the details below, then add this file to your project.</p>
            </div>
            <dl className="grid grid-cols-[auto_1fr] gap-x-4 gap-y-1 text-sm">
              <dt className="text-muted-foreground">Filename</dt>
              <dd className="font-mono">{name}</dd>
              <dt className="text-muted-foreground">Template</dt>
              <dd>{template?.name}</dd>
            </dl>
            <div className="flex flex-col gap-1.5">
              <span className="text-sm font-medium">Content preview</span>
              <pre className="max-h-64 overflow-auto rounded-md border bg-muted/40 p-2 font-mono text-xs whitespace-pre-wrap">
                {content.length > PREVIEW_CHARS ? `${content.slice(0, PREVIEW_CHARS)}\n... (truncated)` : content}
              </pre>
            </div>
          </div>
        )}
      </div>
    </Modal>
  );
}
