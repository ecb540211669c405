// The web view's own context menu is for editing text only; everywhere else
// the page shows its own menus or none.

const TEXT_INPUT_TYPES = new Set(['text', 'search', 'url', 'email', 'password', 'tel', 'number'])

export function allowsNativeMenu(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false
  const field = target.closest('input, textarea, [contenteditable]')
  if (!field) return false
  if (field instanceof HTMLTextAreaElement) return true
  if (field instanceof HTMLInputElement) return TEXT_INPUT_TYPES.has(field.type.toLowerCase())
  // The nearest contenteditable decides; "false" switches editing off below it.
  return (field.getAttribute('contenteditable') ?? '').toLowerCase() !== 'false'
}

/** Suppresses the native menu outside text fields; answers the undo. */
export function suppressNativeContextMenu(scope: Document = document): () => void {
  const onMenu = (event: MouseEvent) => {
    if (!allowsNativeMenu(event.target)) event.preventDefault()
  }
  scope.addEventListener('contextmenu', onMenu)
  return () => scope.removeEventListener('contextmenu', onMenu)
}
