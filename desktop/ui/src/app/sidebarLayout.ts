// How the divider beside the process list turns pointer drags and keys into
// a layout of the list's column.

import { COLLAPSED_COLUMN_WIDTH, MAX_SIDEBAR_WIDTH, MIN_SIDEBAR_WIDTH, sidebarWidthOf } from '../stores/layoutStore'

export interface SidebarLayout {
  collapsed: boolean
  width: number
}

/** Narrower than this while dragging, the column snaps to the rail. */
export const COLLAPSE_BELOW_PX = 120
export const KEY_STEP_PX = 8
export const KEY_STEP_LARGE_PX = 32

/** The layout after dragging the divider `dx` pixels from where `start` was. */
export function dragLayout(start: SidebarLayout, dx: number): SidebarLayout {
  const n = (start.collapsed ? COLLAPSED_COLUMN_WIDTH : start.width) + dx
  if (n < COLLAPSE_BELOW_PX) return { collapsed: true, width: start.width }
  return { collapsed: false, width: sidebarWidthOf(n) }
}

/** The layout a key on the divider asks for, or null when the key does nothing. */
export function keyLayout(layout: SidebarLayout, key: string, shift: boolean): SidebarLayout | null {
  const step = shift ? KEY_STEP_LARGE_PX : KEY_STEP_PX
  switch (key) {
    case 'ArrowLeft':
      if (layout.collapsed) return null
      if (layout.width <= MIN_SIDEBAR_WIDTH) return { collapsed: true, width: layout.width }
      return { collapsed: false, width: sidebarWidthOf(layout.width - step) }
    case 'ArrowRight':
      if (layout.collapsed) return { collapsed: false, width: layout.width }
      return { collapsed: false, width: sidebarWidthOf(layout.width + step) }
    case 'Home':
      return { collapsed: true, width: layout.width }
    case 'End':
      return { collapsed: false, width: MAX_SIDEBAR_WIDTH }
    default:
      return null
  }
}
