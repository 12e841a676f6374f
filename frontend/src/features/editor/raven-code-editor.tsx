// The source editor of model files: CodeMirror with the Raven language mode,
// folding of Raven's begin/end blocks and the user's editor preferences. It
// never saves: every edit goes to the host as the whole new text.
import { defaultKeymap, history, historyKeymap, indentLess, indentMore } from "@codemirror/commands";
import {
  HighlightStyle,
  StreamLanguage,
  bracketMatching,
  foldGutter,
  foldKeymap,
  foldService,
  indentOnInput,
  indentUnit,
  syntaxHighlighting,
} from "@codemirror/language";
import { closeBrackets, closeBracketsKeymap } from "@codemirror/autocomplete";
import { Annotation, EditorState, StateEffect, type Extension } from "@codemirror/state";
import {
  EditorView,
  crosshairCursor,
  drawSelection,
  dropCursor,
  highlightActiveLine,
  highlightActiveLineGutter,
  highlightSpecialChars,
  highlightWhitespace,
  keymap,
  lineNumbers,
  placeholder as placeholderExt,
  rectangularSelection,
} from "@codemirror/view";
import { tags } from "@lezer/highlight";
import * as React from "react";
import { useUserPreferences } from "@/hooks/preferences";
import { cn } from "@/lib/cn";
import { editorLook, type ColouredKind, type RavenTokenKind } from "@/lib/editor-look";
import { nextRavenToken, ravenFoldEnd } from "./raven-syntax";
import { keepLineEnds, lfText } from "./line-edits";
import { useOptionalAppearance } from "@/theme/AppearanceProvider";
import { darkAccentOf } from "@/theme/appearance";
import { editorSyntaxPalette } from "@/theme/syntax-palette";
import { useResolvedTheme } from "@/theme/ThemeProvider";

const STYLE: Record<RavenTokenKind, string | null> = {
  directive: "keyword",
  delimiter: "heading",
  algorithm: "atom",
  storage: "typeName",
  number: "number",
  comment: "comment",
  plain: null,
};

const ravenLanguage = StreamLanguage.define<null>({
  name: "raven",
  startState: () => null,
  token(stream) {
    const t = nextRavenToken(stream.string, stream.pos);
    if (!t) {
      stream.skipToEnd();
      return null;
    }
    if (t.from > stream.pos) {
      stream.pos = t.from;
      return null;
    }
    stream.pos = t.to;
    return STYLE[t.kind];
  },
});

const ravenFolding = foldService.of((state, lineStart) => {
  const line = state.doc.lineAt(lineStart);
  const end = ravenFoldEnd({ count: state.doc.lines, lineAt: (i) => state.doc.line(i + 1).text }, line.number - 1);
  return end === null ? null : { from: line.to, to: state.doc.line(end + 1).from };
});

// Marks the text the host pushes in, so that it is not handed back as an edit.
const fromHost = Annotation.define<boolean>();

const TAG_OF: Record<ColouredKind, Parameters<typeof HighlightStyle.define>[0][number]["tag"]> = {
  directive: tags.keyword,
  delimiter: tags.heading,
  algorithm: tags.atom,
  storage: tags.typeName,
  number: tags.number,
  comment: tags.comment,
};

export interface RavenCodeEditorProps {
  value: string;
  onChange?: (text: string) => void;
  filename?: string;
  readOnly?: boolean;
  className?: string;
  placeholder?: string;
  preferencesOverride?: Record<string, unknown>;
}

export default function RavenCodeEditor({
  value,
  onChange,
  readOnly = false,
  className,
  placeholder = "Enter your Raven configuration here...",
  preferencesOverride,
}: RavenCodeEditorProps) {
  const { preferences } = useUserPreferences();
  const mode = useResolvedTheme() ?? "light";
  const appearance = useOptionalAppearance();
  const accent = appearance ? (mode === "dark" ? darkAccentOf(appearance.darkTheme) : appearance.lightTheme.accent) : undefined;
  const editorPrefs = (preferencesOverride ?? preferences.editor ?? {}) as Record<string, unknown>;
  const prefsKey = JSON.stringify(editorPrefs);
  const host = React.useRef<HTMLDivElement | null>(null);
  const view = React.useRef<EditorView | null>(null);
  const onChangeRef = React.useRef(onChange);
  onChangeRef.current = onChange;
  // The text as the file holds it, line ends included: the last one given or handed out.
  const textRef = React.useRef(value);

  const extensions = React.useMemo<Extension[]>(() => {
    const prefs = JSON.parse(prefsKey) as Record<string, unknown>;
    const look = editorLook(prefs);
    const palette = editorSyntaxPalette(prefs, mode, accent);
    const colour = (k: ColouredKind) => palette[k] ?? `var(--tarnlight-syntax-${k})`;
    const highlight = HighlightStyle.define(
      (Object.keys(TAG_OF) as ColouredKind[]).map((k) => ({
        tag: TAG_OF[k],
        color: colour(k),
        ...(k === "comment" && look.italicComments ? { fontStyle: "italic" } : {}),
        ...((k === "directive" || k === "delimiter") && look.boldCommands ? { fontWeight: "600" } : {}),
      })),
    );
    const gutterWidth = `${Math.max(2, look.fontSize * 0.2 + 1.5)}rem`;
    const theme = EditorView.theme({
      "&": { backgroundColor: "transparent", color: "var(--foreground)", fontSize: `${look.fontSize}px`, height: "100%" },
      ".cm-scroller": { fontFamily: look.fontFamily, lineHeight: String(look.lineHeight), fontVariantLigatures: look.ligatures ? "normal" : "none" },
      ".cm-content": { padding: "0.625rem 0", letterSpacing: "-0.01em" },
      ".cm-line": { padding: "0 0.25rem" },
      ".cm-gutters": {
        backgroundColor: "transparent",
        borderRight: "1px solid color-mix(in oklab, var(--border) 40%, transparent)",
        color: "var(--muted-foreground)",
      },
      ".cm-lineNumbers .cm-gutterElement": { minWidth: gutterWidth },
      ".cm-activeLine, .cm-activeLineGutter": { backgroundColor: "color-mix(in oklab, var(--control-hover) 55%, transparent)" },
      "&.cm-focused .cm-selectionBackground, .cm-selectionBackground, ::selection": {
        backgroundColor: "color-mix(in oklab, var(--info) 22%, transparent) !important",
      },
      ".cm-placeholder": { color: "var(--muted-foreground)" },
    });
    return [
      history(),
      drawSelection(),
      dropCursor(),
      EditorState.allowMultipleSelections.of(true),
      indentOnInput(),
      bracketMatching(),
      closeBrackets(),
      rectangularSelection(),
      crosshairCursor(),
      highlightSpecialChars(),
      highlightActiveLineGutter(),
      ...(look.lineNumbers ? [lineNumbers()] : []),
      ...(look.activeLine ? [highlightActiveLine()] : []),
      ...(look.wordWrap ? [EditorView.lineWrapping] : []),
      ...(look.showWhitespace ? [highlightWhitespace()] : []),
      foldGutter(),
      ravenLanguage,
      ravenFolding,
      syntaxHighlighting(highlight),
      indentUnit.of(" ".repeat(look.tabSize)),
      EditorState.tabSize.of(look.tabSize),
      keymap.of([{ key: "Tab", run: indentMore, shift: indentLess }, ...closeBracketsKeymap, ...defaultKeymap, ...historyKeymap, ...foldKeymap]),
      placeholderExt(placeholder),
      theme,
      EditorState.readOnly.of(readOnly),
      EditorView.editable.of(!readOnly),
      EditorView.updateListener.of((u) => {
        if (!u.docChanged || u.transactions.some((t) => t.annotation(fromHost))) return;
        // The editor holds "\n" line ends; the file keeps its own for every line not edited.
        const next = keepLineEnds(textRef.current, u.state.doc.toString());
        textRef.current = next;
        onChangeRef.current?.(next);
      }),
    ];
  }, [prefsKey, mode, accent, readOnly, placeholder]);

  // One view for the component's life; its extensions are swapped so that the
  // text and the undo history stay.
  React.useEffect(() => {
    if (!host.current) return;
    const v = new EditorView({ parent: host.current, state: EditorState.create({ doc: value, extensions }) });
    view.current = v;
    return () => {
      v.destroy();
      view.current = null;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const first = React.useRef(true);
  React.useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    view.current?.dispatch({ effects: StateEffect.reconfigure.of(extensions) });
  }, [extensions]);

  React.useEffect(() => {
    textRef.current = value;
    const v = view.current;
    if (v && v.state.doc.toString() !== lfText(value))
      v.dispatch({ changes: { from: 0, to: v.state.doc.length, insert: value }, annotations: fromHost.of(true) });
  }, [value]);

  return (
    <div ref={host} data-testid="raven-code-editor" className={cn("min-h-0 overflow-hidden [&_.cm-editor]:h-full [&_.cm-editor]:outline-none", className)} />
  );
}
