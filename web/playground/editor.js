// The editor: CodeMirror 6 with C++ colours and line numbers, the text
// kept byte for byte (tabs stay tabs, a line ends at LF alone, nothing
// trimmed or added at the end). The literal on line 6 is derived: it is
// shown folded, and when unfolded an edit inside it is replaced at the next
// regenerate.
import { EditorState, StateField, StateEffect, RangeSet, Compartment } from '@codemirror/state';
import {
  EditorView, Decoration, WidgetType, keymap, lineNumbers, highlightActiveLine, highlightSpecialChars,
  drawSelection,
} from '@codemirror/view';
import { defaultKeymap, history, historyKeymap, insertTab, insertNewlineKeepIndent, indentLess } from '@codemirror/commands';
import { syntaxHighlighting, defaultHighlightStyle, indentUnit, bracketMatching } from '@codemirror/language';
import { cpp } from '@codemirror/lang-cpp';

const setFolded = StateEffect.define();

class LiteralWidget extends WidgetType {
  constructor(length) {
    super();
    this.length = length;
  }

  eq(other) {
    return other.length === this.length;
  }

  toDOM() {
    const span = document.createElement('span');
    span.className = 'pg-literal';
    span.textContent = `… the template, escaped: ${this.length} characters, derived by Regenerate …`;
    span.title = 'The literal is derived from the rest of the file. "Show the literal" unfolds it.';
    return span;
  }
}

// SPLIT(text) gives { offset, length } of the literal's contents, or null;
// onChange(text) after each change of the text, typed or set.
export function createEditor(parent, text, split, onChange = () => {}) {
  const literal = (doc) => {
    const found = split(doc.toString());
    return found && found.length > 0 ? found : null;
  };
  const decorate = (doc, folded) => {
    const at = folded ? literal(doc) : null;
    if (!at) return Decoration.none;
    return Decoration.set([Decoration.replace({ widget: new LiteralWidget(at.length) }).range(at.offset, at.offset + at.length)]);
  };
  const fold = StateField.define({
    create: (state) => ({ folded: true, decorations: decorate(state.doc, true) }),
    update(value, transaction) {
      let folded = value.folded;
      for (const effect of transaction.effects) if (effect.is(setFolded)) folded = effect.value;
      if (!transaction.docChanged && folded === value.folded) return value;
      return { folded, decorations: decorate(transaction.state.doc, folded) };
    },
    provide: (field) => [
      EditorView.decorations.from(field, (value) => value.decorations),
      EditorView.atomicRanges.of((view) => view.state.field(field).decorations ?? RangeSet.empty),
    ],
  });
  // Folded, the literal cannot be typed into or deleted from.
  const guard = EditorState.changeFilter.of((transaction) => {
    const { folded } = transaction.startState.field(fold);
    const at = folded ? literal(transaction.startState.doc) : null;
    if (!at) return true;
    // A change that touches its contents, or text put in at either end.
    const end = at.offset + at.length;
    let inside = false;
    transaction.changes.iterChangedRanges((from, to) => {
      if ((to > at.offset && from < end) || (from === to && from >= at.offset && from <= end)) inside = true;
    });
    return !inside;
  });

  const locked = new Compartment();
  const view = new EditorView({
    parent,
    state: EditorState.create({
      doc: text,
      extensions: [
        EditorState.lineSeparator.of('\n'),
        EditorState.tabSize.of(8),
        indentUnit.of('\t'),
        lineNumbers(),
        highlightSpecialChars(),
        highlightActiveLine(),
        drawSelection(),
        history(),
        bracketMatching(),
        cpp(),
        syntaxHighlighting(defaultHighlightStyle),
        keymap.of([
          { key: 'Tab', run: insertTab, shift: indentLess },
          { key: 'Enter', run: insertNewlineKeepIndent },
          ...defaultKeymap,
          ...historyKeymap,
        ]),
        fold,
        guard,
        locked.of(EditorState.readOnly.of(false)),
        EditorView.updateListener.of((update) => {
          if (update.docChanged) onChange(update.state.doc.toString());
        }),
        EditorView.lineWrapping,
      ],
    }),
  });
  return {
    view,
    get text() {
      return view.state.doc.toString();
    },
    // The whole text replaced, the folded literal with it: the guard keeps
    // typing out of the literal, never a result or the original put in.
    set text(value) {
      view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: value }, filter: false });
    },
    // While Regenerate runs, nothing can be typed: the result replaces the
    // text it was made from, and nothing typed meanwhile is lost.
    set locked(value) {
      view.dispatch({ effects: locked.reconfigure(EditorState.readOnly.of(value)) });
    },
    get folded() {
      return view.state.field(fold).folded;
    },
    set folded(value) {
      view.dispatch({ effects: setFolded.of(value) });
    },
  };
}
