import { Bold, Heading1, Heading2, Italic, List, Quote, Underline, X } from "lucide-react";
import type { KeyboardEvent, MouseEvent, ReactNode } from "react";
import { blockShortcut } from "../editing/zenMarkdown";
import type { EditorArea } from "../state/editor";
import { noteInput } from "../state/inputSettled";
import { useStore } from "../state/store";
import { useZenSheet, type ZenFont, type ZenMode, type ZenTheme } from "../state/zenMode";

const THEMES: [ZenTheme, string, string][] = [
  ["sepia", "セピア", "温かみのあるセピア和紙調"],
  ["midnight", "漆黒", "完全漆黒ナイトモード"],
  ["slate", "薄明", "落ち着いたスレート調"],
];

const FONTS: [ZenFont, string, string][] = [
  ["serif", "明朝", "文筆に適した明朝体"],
  ["sans", "ゴシック", "モダンなゴシック体"],
];

interface ToolbarCommand {
  title: string;
  icon: ReactNode;
  command: string;
  value?: string;
}

const INLINE_COMMANDS: ToolbarCommand[] = [
  { title: "太字", icon: <Bold size={14} />, command: "bold" },
  { title: "斜体", icon: <Italic size={14} />, command: "italic" },
  { title: "下線", icon: <Underline size={14} />, command: "underline" },
];

const BLOCK_COMMANDS: ToolbarCommand[] = [
  { title: "見出し 1", icon: <Heading1 size={14} />, command: "formatBlock", value: "h1" },
  { title: "見出し 2", icon: <Heading2 size={14} />, command: "formatBlock", value: "h2" },
  { title: "リスト", icon: <List size={14} />, command: "insertUnorderedList" },
  { title: "引用", icon: <Quote size={14} />, command: "formatBlock", value: "blockquote" },
];

/** Clicks inside the zen layout's own parts do not reach the window, whose click closes menus. */
const keepInside = (event: MouseEvent) => event.stopPropagation();

/** The text of the caret's node from its start up to the caret (empty in an element node). */
function textBeforeCaret(): string {
  const selection = window.getSelection();
  if (!selection || selection.rangeCount === 0 || !selection.isCollapsed) return "";
  const node = selection.anchorNode;
  if (!node || node.nodeType !== Node.TEXT_NODE) return "";
  return (node.textContent ?? "").slice(0, selection.anchorOffset);
}

export interface ZenLayoutProps {
  zen: ZenMode;
  editor: EditorArea;
}

/** Zen mode's full-window writing layout: selection toolbar, controls panel and the sheet. */
export function ZenLayout({ zen, editor }: ZenLayoutProps) {
  const { sheetRef, convertBack } = zen;
  const { toolbar, theme: zenTheme, font: zenFont } = useStore(zen.store, (s) => s);
  const locked = useStore(editor.store, (s) => s.locked);
  useZenSheet(zen, editor);

  const runCommand = (command: string, value?: string) => {
    document.execCommand(command, false, value);
    sheetRef.current?.focus();
    convertBack();
  };

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== " " || event.nativeEvent.isComposing) return;
    const shortcut = blockShortcut(textBeforeCaret());
    if (!shortcut) return;
    event.preventDefault();
    for (let i = 0; i < shortcut.remove; i++) document.execCommand("delete");
    document.execCommand(shortcut.command, false, shortcut.value);
  };

  const commandButton = ({ title, icon, command, value }: ToolbarCommand) => (
    <button
      key={title}
      type="button"
      className="zen-toolbar-btn"
      title={title}
      // Pressing the button must not take the selection away from the sheet.
      onMouseDown={(event) => event.preventDefault()}
      onClick={() => runCommand(command, value)}
    >
      {icon}
    </button>
  );

  return (
    <div className={`zen-layout zen-theme-${zenTheme} zen-font-${zenFont}`}>
      {toolbar.visible && (
        <div className="zen-floating-toolbar" style={{ top: toolbar.top, left: toolbar.left }} onClick={keepInside}>
          {INLINE_COMMANDS.map(commandButton)}
          <span className="zen-toolbar-divider" />
          {BLOCK_COMMANDS.map(commandButton)}
        </div>
      )}
      <div className="zen-controls-panel" onClick={keepInside}>
        {THEMES.map(([theme, label, title]) => (
          <button
            key={theme}
            type="button"
            className={theme === zenTheme ? "zen-ctrl-btn active" : "zen-ctrl-btn"}
            title={title}
            onClick={() => zen.setTheme(theme)}
          >
            {label}
          </button>
        ))}
        <span className="zen-controls-divider" />
        {FONTS.map(([font, label, title]) => (
          <button
            key={font}
            type="button"
            className={font === zenFont ? "zen-ctrl-btn active" : "zen-ctrl-btn"}
            title={title}
            onClick={() => zen.setFont(font)}
          >
            {label}
          </button>
        ))}
        <span className="zen-controls-divider" />
        <button type="button" className="zen-ctrl-btn zen-exit-btn" title="通常モードに戻る (Esc)" onClick={zen.leave}>
          <X size={13} />
          閉じる
        </button>
      </div>
      <div className="zen-scroll-container">
        <div className="zen-writing-sheet">
          <div
            ref={sheetRef}
            className="zen-wysiwyg-editor"
            contentEditable={!locked}
            suppressContentEditableWarning
            role="textbox"
            aria-multiline="true"
            data-placeholder="ここから書き始めましょう..."
            spellCheck={false}
            onInput={convertBack}
            onKeyDown={(event) => {
              noteInput();
              onKeyDown(event);
            }}
            onClick={keepInside}
            onContextMenu={(event) => {
              event.preventDefault();
              editor.openContextMenu({ x: event.clientX, y: event.clientY, target: "zen" }, event.currentTarget);
            }}
          />
        </div>
      </div>
    </div>
  );
}
