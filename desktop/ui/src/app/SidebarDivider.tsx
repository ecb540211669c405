import { useRef, type KeyboardEvent, type PointerEvent } from 'react'
import type { LayoutStore } from '../stores/layoutStore'
import { COLLAPSED_COLUMN_WIDTH, MAX_SIDEBAR_WIDTH } from '../stores/layoutStore'
import { useStoreState } from '../stores/react'
import { dragLayout, keyLayout, type SidebarLayout } from './sidebarLayout'

/** The line between the process list and the detail pane; drags and keys resize the list. */
export function SidebarDivider({
  layout,
  onDraggingChange,
}: {
  layout: LayoutStore
  onDraggingChange: (dragging: boolean) => void
}) {
  const state = useStoreState(layout)
  const drag = useRef<{ pointerId: number; x: number; start: SidebarLayout } | null>(null)

  const end = (event: PointerEvent<HTMLDivElement>) => {
    if (!drag.current || drag.current.pointerId !== event.pointerId) return
    drag.current = null
    onDraggingChange(false)
    layout.commit()
  }

  return (
    <div
      role="separator"
      aria-orientation="vertical"
      aria-label="resize the process list"
      aria-valuenow={state.columnWidth}
      aria-valuemin={COLLAPSED_COLUMN_WIDTH}
      aria-valuemax={MAX_SIDEBAR_WIDTH}
      tabIndex={0}
      data-testid="sidebar-divider"
      data-dragging={drag.current ? '' : undefined}
      className="group relative z-10 w-px shrink-0 cursor-col-resize touch-none bg-border outline-none hover:bg-ring focus-visible:bg-ring data-[dragging]:bg-ring"
      onPointerDown={(event) => {
        if (event.button !== 0) return
        event.currentTarget.setPointerCapture(event.pointerId)
        drag.current = { pointerId: event.pointerId, x: event.clientX, start: { collapsed: state.collapsed, width: state.width } }
        onDraggingChange(true)
      }}
      onPointerMove={(event) => {
        const d = drag.current
        if (!d || d.pointerId !== event.pointerId) return
        const next = dragLayout(d.start, event.clientX - d.x)
        layout.set(next.collapsed, next.width)
      }}
      onPointerUp={end}
      onPointerCancel={end}
      onKeyDown={(event: KeyboardEvent<HTMLDivElement>) => {
        const next = keyLayout({ collapsed: state.collapsed, width: state.width }, event.key, event.shiftKey)
        if (!next) return
        event.preventDefault()
        layout.set(next.collapsed, next.width)
      }}
      onKeyUp={() => layout.commit()}
      onBlur={() => layout.commit()}
    >
      {/* A wider hit area than the line itself. */}
      <div className="absolute inset-y-0 -right-1 -left-1" />
    </div>
  )
}
