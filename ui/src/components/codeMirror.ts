// The editor itself. Imported only by CodeEditor on first show, so CodeMirror lands in a chunk
// of its own that pages without an editor never load. CodeMirror injects its styles as style
// elements (or constructed sheets) and evaluates no code, so it runs under the page's policy.
import { Compartment, EditorState, type Extension } from '@codemirror/state';
import { EditorView, keymap, lineNumbers, highlightActiveLine, highlightActiveLineGutter, drawSelection } from '@codemirror/view';
import { defaultKeymap, history, historyKeymap, indentWithTab } from '@codemirror/commands';
import { bracketMatching, defaultHighlightStyle, foldGutter, indentOnInput, syntaxHighlighting } from '@codemirror/language';
import { yaml } from '@codemirror/lang-yaml';
import { python } from '@codemirror/lang-python';
import { oneDark } from '@codemirror/theme-one-dark';
import type { CodeLanguage } from './codeEditor';

export interface CodeViewOptions {
  parent: HTMLElement;
  doc: string;
  language: CodeLanguage;
  dark: boolean;
  readOnly: boolean;
  label: string;
  onChange?: (text: string) => void;
}

export interface CodeView {
  view: EditorView;
  setDoc(text: string): void;
  setReadOnly(readOnly: boolean): void;
  destroy(): void;
}

const LANGUAGES: Record<CodeLanguage, () => Extension> = { yaml, python };

// The box has a fixed height: the editor fills it and scrolls inside. No scrollPastEnd(): the
// last line ends the scrolling.
const fill = EditorView.theme({ '&': { height: '100%' }, '.cm-scroller': { overflow: 'auto', fontFamily: 'ui-monospace, "DejaVu Sans Mono", monospace', lineHeight: '19px' } });

function editable(readOnly: boolean): Extension {
  return [EditorState.readOnly.of(readOnly), EditorView.editable.of(!readOnly)];
}

export function createCodeView({ parent, doc, language, dark, readOnly, label, onChange }: CodeViewOptions): CodeView {
  const access = new Compartment();
  const view = new EditorView({
    parent,
    state: EditorState.create({
      doc,
      extensions: [
        lineNumbers(),
        foldGutter(),
        highlightActiveLineGutter(),
        highlightActiveLine(),
        drawSelection(),
        history(),
        indentOnInput(),
        bracketMatching(),
        syntaxHighlighting(defaultHighlightStyle, { fallback: true }),
        keymap.of([...defaultKeymap, ...historyKeymap, indentWithTab]),
        LANGUAGES[language](),
        dark ? oneDark : [],
        fill,
        access.of(editable(readOnly)),
        EditorView.contentAttributes.of({ 'aria-label': label }),
        EditorView.updateListener.of((update) => {
          if (update.docChanged) onChange?.(update.state.doc.toString());
        }),
      ],
    }),
  });
  return {
    view,
    setDoc(text) {
      if (view.state.doc.toString() !== text) view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: text } });
    },
    setReadOnly(next) {
      view.dispatch({ effects: access.reconfigure(editable(next)) });
    },
    destroy() {
      view.destroy();
    },
  };
}
