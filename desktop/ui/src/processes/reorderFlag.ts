// Set while a process row is being dragged, so that a row drag is never
// taken for files dragged onto the window.
let active = false

export function reorderDragActive(): boolean {
  return active
}

export function setReorderDragActive(on: boolean): void {
  active = on
}
