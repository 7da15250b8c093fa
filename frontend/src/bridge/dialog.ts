// Dialogs with buttons. The program's dialog has its own OK and Cancel buttons (OK alone for one
// button) and answers true for OK; a numeric answer is taken as the index of the chosen button.
// So that every dialog ends in exactly one action, the one the user chose: OK runs the affirmative
// button (the last one not marked "cancel"), Cancel runs the button marked "cancel" (else the
// first), and a one-button dialog runs its only button whatever the answer. The program labels
// OK with the last text it is sent and Cancel with the first, so the button marked "cancel" is
// sent first.
import { invokeShowDialog } from './commands';
import { isDesktopHost } from './host';

export interface DialogButton {
  text: string;
  onPress?: () => void;
  style?: 'default' | 'cancel' | 'destructive';
}

// The index of the button that an answer of the program chose, or -1 for none.
export function chosenButton(buttons: DialogButton[], answer: unknown): number {
  if (buttons.length === 0) return -1;
  if (typeof answer === 'number') return Number.isInteger(answer) && answer >= 0 && answer < buttons.length ? answer : -1;
  if (buttons.length === 1) return 0;
  const cancel = buttons.findIndex((button) => button.style === 'cancel');
  if (answer === true) {
    for (let i = buttons.length - 1; i >= 0; i--) if (i !== cancel) return i;
  }
  return cancel >= 0 ? cancel : 0;
}

// The texts in the order the program labels its buttons by: the cancel button first.
export function programTexts(buttons: DialogButton[]): string[] {
  const cancel = buttons.findIndex((button) => button.style === 'cancel');
  const ordered = cancel > 0 ? [buttons[cancel], ...buttons.filter((_, i) => i !== cancel)] : buttons;
  return ordered.map((button) => button.text);
}

export async function showDialog(title: string, message: string, buttons: DialogButton[]): Promise<unknown> {
  const answer = await invokeShowDialog(title, message, programTexts(buttons));
  if (!isDesktopHost()) return answer;
  buttons[chosenButton(buttons, answer)]?.onPress?.();
  return answer;
}

// A dialog inside the program's window, the browser's own boxes outside it.
export async function Dialog(title: string, message: string, buttons: DialogButton[] = [{ text: 'OK' }]) {
  if (isDesktopHost()) return showDialog(title, message, buttons);
  const text = `${title}\n\n${message}`;
  const answer = buttons.length > 1 ? window.confirm(text) : (window.alert(text), true);
  buttons[chosenButton(buttons, answer)]?.onPress?.();
  return answer;
}

export function alert(text: string): void {
  window.alert(text);
}
