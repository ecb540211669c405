import {
  AppWindowIcon,
  CopyIcon,
  FilePlus2Icon,
  GripVerticalIcon,
  PanelLeftCloseIcon,
  PanelLeftOpenIcon,
  PlusIcon,
  RotateCcwIcon,
  SquareIcon,
  Trash2Icon,
} from 'lucide-react'
import { useEffect, useLayoutEffect, useRef, useState, type PointerEvent } from 'react'
import { cn } from '@/lib/cn'
import {
  Button,
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuSeparator,
  DropdownMenuTrigger,
  raisedSurface,
  Tooltip,
  TooltipContent,
  TooltipTrigger,
  useScrollFade,
} from '@/ui'
import { isLive, STATUS_LOOK, statusOf, statusText, type AppStates, type ProcessStatus } from '../model/appStates'
import { DEFAULT_PROCESS_NAME, textOf, type ProcessRecord } from '../model/processes'
import { setReorderDragActive } from './reorderFlag'

export type RowAction = 'restart' | 'kill' | 'duplicate' | 'delete'

export interface ProcessListProps {
  processes: readonly ProcessRecord[]
  states: AppStates
  selectedId: string | null
  onSelect: (id: string) => void
  onAdd: () => void
  onAction: (action: RowAction, id: string) => void
  onReorder: (id: string, target: number) => void
  /** Files from outside hover the window. */
  dragOver: boolean
  collapsed: boolean
  onCollapsedChange?: (collapsed: boolean) => void
  /** The empty list's hint on how to add a process here. */
  dropHint: string
}

/** A drag moves a row only after this much vertical travel. */
export const DRAG_THRESHOLD_PX = 4
/** Below this the drop room is too small for its hint. */
const DROP_HINT_MIN_PX = 160
/** Every row is this tall with the gap below it, in both the list and the rail. */
export const ROW_PITCH_PX = 34
/** Rows drawn beyond each edge of the view, so Tab and arrow scrolling find the next row drawn. */
const OVERSCAN_ROWS = 8

/**
 * The rows [from, to) worth drawing for a view of `height` pixels scrolled by
 * `top`; every row when the view has no height (nothing is laid out).
 */
export function visibleRows(count: number, top: number, height: number): { from: number; to: number } {
  if (!(height > 0)) return { from: 0, to: count }
  const from = Math.max(0, Math.floor(top / ROW_PITCH_PX) - OVERSCAN_ROWS)
  const to = Math.min(count, Math.ceil((top + height) / ROW_PITCH_PX) + OVERSCAN_ROWS)
  return { from, to: Math.max(from, to) }
}

interface RowDrag {
  id: string
  from: number
  pointerId: number
  startY: number
  midpoints: number[]
  active: boolean
  gap: number
}

const idOf = (record: ProcessRecord) => textOf(record.id)
const nameOf = (record: ProcessRecord) => textOf(record.name) || DEFAULT_PROCESS_NAME

function StatusDot({ status, className, testId }: { status: ProcessStatus; className?: string; testId?: string }) {
  const dot = STATUS_LOOK[status].dot
  return (
    <span
      data-testid={testId}
      aria-hidden="true"
      className={cn('block size-2 shrink-0 rounded-full', !dot && 'border border-muted-foreground/80', className)}
      style={dot ? { backgroundColor: `var(${dot})` } : undefined}
    />
  )
}

/** The gap a drop at `gap` would fill; null when it would change nothing. */
export function dropTarget(from: number, gap: number): number | null {
  const target = from < gap ? gap - 1 : gap
  return target === from ? null : target
}

/**
 * The room below the rows, with the drop hint while there is space for it.
 * It measures itself, so a change of its height redraws only the hint and
 * never the rows above it.
 */
function DropRoom() {
  const room = useRef<HTMLDivElement>(null)
  const [roomHeight, setRoomHeight] = useState<number | null>(null)
  useLayoutEffect(() => {
    const el = room.current
    if (!el || typeof ResizeObserver === 'undefined') return
    const observer = new ResizeObserver(() => setRoomHeight(el.getBoundingClientRect().height))
    observer.observe(el)
    return () => observer.disconnect()
  }, [])
  return (
    <div ref={room} data-testid="process-list-drop-room" className="relative min-h-0 flex-1">
      {(roomHeight === null || roomHeight >= DROP_HINT_MIN_PX) && (
        <div
          data-testid="process-list-drop-hint"
          className="absolute inset-x-0 top-14 mx-auto flex max-w-[9rem] flex-col items-center gap-2 text-center text-xs text-muted-foreground"
        >
          <FilePlus2Icon aria-hidden="true" className="size-5" />
          drop an app or script here to add it
        </div>
      )}
    </div>
  )
}

export function ProcessList({
  processes,
  states,
  selectedId,
  onSelect,
  onAdd,
  onAction,
  onReorder,
  dragOver,
  collapsed,
  onCollapsedChange,
  dropHint,
}: ProcessListProps) {
  const [menu, setMenu] = useState<{ id: string; x: number; y: number } | null>(null)
  const [drag, setDrag] = useState<RowDrag | null>(null)
  const dragRef = useRef<RowDrag | null>(null)
  const rows = useRef(new Map<string, HTMLElement>())
  const swallowClick = useRef(false)
  const scroller = useRef<HTMLDivElement>(null)
  // Before the list is laid out, as many rows as the window could show.
  const [view, setView] = useState(() =>
    visibleRows(processes.length, 0, typeof window === 'undefined' ? 0 : window.innerHeight),
  )
  useScrollFade(scroller)

  const measureView = () => {
    const el = scroller.current
    if (!el) return
    const next = visibleRows(processes.length, el.scrollTop, el.clientHeight)
    // Rows already drawn that cover the view stay: the first measure, below
    // the window's height, would otherwise draw the list a second time
    // before it is ever shown, only to drop a few rows out of view.
    setView((was) => (was.from <= next.from && was.to >= next.to ? was : next))
  }
  const measuredCount = useRef(processes.length)
  useLayoutEffect(() => {
    const el = scroller.current
    const observed = typeof ResizeObserver !== 'undefined'
    // The rows first drawn cover the window from the top, so the list is
    // measured once laid out (the observer's first report); measured here,
    // the page would be laid out an extra time before its first frame. A
    // change of the count is measured at once.
    if (!observed || measuredCount.current !== processes.length) measureView()
    measuredCount.current = processes.length
    if (!el || !observed) return
    const observer = new ResizeObserver(measureView)
    observer.observe(el)
    return () => observer.disconnect()
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [processes.length])

  const setDragState = (next: RowDrag | null) => {
    dragRef.current = next
    setDrag(next)
    setReorderDragActive(next?.active === true)
  }

  // Escape, and the list going away, end a drag without moving anything.
  const active = drag?.active === true
  useEffect(() => {
    if (!active) return
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') setDragState(null)
    }
    window.addEventListener('keydown', onKey)
    return () => window.removeEventListener('keydown', onKey)
  }, [active])
  useEffect(() => () => setReorderDragActive(false), [])

  const onPointerDown = (event: PointerEvent<HTMLElement>, id: string, index: number) => {
    if (event.button !== 0 || processes.length < 2) return
    // Rows out of view are not drawn; they lie at the fixed pitch from this one.
    const pressed = event.currentTarget.getBoundingClientRect()
    const midpoints = processes.map((p, i) => {
      const r = rows.current.get(idOf(p))?.getBoundingClientRect()
      return r ? r.top + r.height / 2 : pressed.top + (i - index) * ROW_PITCH_PX + pressed.height / 2
    })
    event.currentTarget.setPointerCapture?.(event.pointerId)
    setDragState({ id, from: index, pointerId: event.pointerId, startY: event.clientY, midpoints, active: false, gap: index })
  }

  const onPointerMove = (event: PointerEvent<HTMLElement>) => {
    const d = dragRef.current
    if (!d || d.pointerId !== event.pointerId) return
    if (!d.active && Math.abs(event.clientY - d.startY) < DRAG_THRESHOLD_PX) return
    const gap = d.midpoints.filter((m) => m < event.clientY).length
    if (d.active && gap === d.gap) return
    setDragState({ ...d, active: true, gap })
  }

  const onPointerUp = (event: PointerEvent<HTMLElement>) => {
    const d = dragRef.current
    if (!d || d.pointerId !== event.pointerId) return
    setDragState(null)
    if (!d.active) return
    swallowClick.current = true
    const target = dropTarget(d.from, d.gap)
    if (target !== null) onReorder(d.id, target)
  }

  const onPointerCancel = (event: PointerEvent<HTMLElement>) => {
    if (dragRef.current?.pointerId === event.pointerId) setDragState(null)
  }

  const menuRecord = menu ? processes.find((p) => idOf(p) === menu.id) : undefined
  const menuLive = menuRecord ? isLive(statusOf(states, menuRecord.id)) : false
  const indicatorGap = drag?.active && dropTarget(drag.from, drag.gap) !== null ? drag.gap : null

  return (
    <div
      data-testid="process-list"
      data-collapsed={collapsed ? '' : undefined}
      className="flex h-full min-h-0 flex-col"
    >
      <div className={cn('flex h-11 shrink-0 items-center', collapsed ? 'justify-center' : 'justify-between pr-2 pl-4')}>
        {!collapsed && <h2 className="text-xs font-medium tracking-wide text-muted-foreground">processes</h2>}
        <Tooltip>
          <TooltipTrigger asChild>
            <Button variant="ghost" size="icon-sm" aria-label="add process" data-testid="add-process" onClick={onAdd}>
              <PlusIcon aria-hidden="true" />
            </Button>
          </TooltipTrigger>
          <TooltipContent side={collapsed ? 'right' : 'top'}>add process</TooltipContent>
        </Tooltip>
      </div>

      <div
        ref={scroller}
        onScroll={measureView}
        className="relative flex min-h-0 flex-1 flex-col overflow-x-hidden overflow-y-auto"
      >
        {processes.length === 0 && !collapsed && (
          <div
            data-testid="process-list-empty"
            data-drag-over={dragOver ? '' : undefined}
            className={cn(
              'mx-3 mt-1 flex flex-col items-center gap-2 rounded-md border border-dashed p-4 text-center text-xs text-muted-foreground',
              dragOver && 'border-primary bg-primary/5',
            )}
          >
            <FilePlus2Icon aria-hidden="true" className={cn('size-5', dragOver && 'text-primary')} />
            <p className="text-sm font-medium text-foreground">no processes yet</p>
            <p>{dropHint}</p>
            <p>or use add process, above</p>
          </div>
        )}

        <ul
          className={cn('flex shrink-0 flex-col gap-0.5', collapsed ? 'items-center px-1' : 'px-2')}
          style={{
            paddingTop: Math.min(view.from, processes.length) * ROW_PITCH_PX,
            paddingBottom: Math.max(0, processes.length - view.to) * ROW_PITCH_PX,
          }}
        >
          {processes.slice(view.from, view.to).map((record, offset) => {
            const index = view.from + offset
            const id = idOf(record)
            const status = statusOf(states, record.id)
            const name = nameOf(record)
            const selected = selectedId !== null && id === selectedId
            const dragging = drag?.active === true && drag.id === id
            return (
              <li key={`${id}#${index}`} className={cn('relative', collapsed ? 'w-auto' : 'w-full')}>
                {indicatorGap === index && <DropIndicator collapsed={collapsed} edge="top" />}
                <Tooltip>
                  <TooltipTrigger asChild>
                    <button
                      ref={(el) => {
                        if (el) rows.current.set(id, el)
                        else rows.current.delete(id)
                      }}
                      type="button"
                      data-testid="process-row"
                      data-process-id={id}
                      data-status={status}
                      data-dragging={dragging ? '' : undefined}
                      aria-current={selected ? 'true' : undefined}
                      aria-label={collapsed ? name : undefined}
                      className={cn(
                        'btn-sweep group flex touch-none items-center rounded-md text-sm select-none',
                        collapsed ? 'relative size-8 justify-center' : 'h-8 w-full gap-2 pr-2 pl-1 text-left',
                        selected ? 'bg-accent text-accent-foreground' : 'text-foreground/90',
                        dragging && 'opacity-90 shadow-lg ring-1 ring-border',
                        drag?.active ? 'cursor-grabbing' : 'cursor-pointer',
                      )}
                      onPointerDown={(e) => onPointerDown(e, id, index)}
                      onPointerMove={onPointerMove}
                      onPointerUp={onPointerUp}
                      onPointerCancel={onPointerCancel}
                      onLostPointerCapture={onPointerCancel}
                      onClick={() => {
                        if (swallowClick.current) {
                          swallowClick.current = false
                          return
                        }
                        onSelect(id)
                      }}
                      onContextMenu={(e) => {
                        e.preventDefault()
                        onSelect(id)
                        setMenu({ id, x: e.clientX, y: e.clientY })
                      }}
                    >
                      {collapsed ? (
                        <>
                          <AppWindowIcon aria-hidden="true" data-testid="process-icon" className="size-5 text-muted-foreground" />
                          <StatusDot
                            status={status}
                            testId="rail-status-dot"
                            className="absolute right-0.5 bottom-0.5 box-content ring-2 ring-background"
                          />
                        </>
                      ) : (
                        <>
                          <GripVerticalIcon
                            aria-hidden="true"
                            className={cn(
                              'size-3.5 shrink-0 opacity-0 group-hover:opacity-60',
                              dragging && 'opacity-70 group-hover:opacity-70',
                            )}
                          />
                          <StatusDot status={status} />
                          <AppWindowIcon aria-hidden="true" data-testid="process-icon" className="size-4 shrink-0 text-muted-foreground" />
                          <span className="min-w-0 flex-1 truncate">{name}</span>
                        </>
                      )}
                    </button>
                  </TooltipTrigger>
                  <TooltipContent side="right">{collapsed ? `${name} — ${statusText(status)}` : statusText(status)}</TooltipContent>
                </Tooltip>
                {indicatorGap === processes.length && index === processes.length - 1 && (
                  <DropIndicator collapsed={collapsed} edge="bottom" />
                )}
              </li>
            )
          })}
        </ul>

        {!collapsed && processes.length > 0 && (
          <DropRoom />
        )}

        {onCollapsedChange && (
          <div
            className={cn(
              'sticky bottom-0 mt-auto flex shrink-0 bg-gradient-to-b from-transparent to-background pt-4 pb-2',
              collapsed ? 'justify-center' : 'px-2',
            )}
          >
            <Tooltip>
              <TooltipTrigger asChild>
                <Button
                  variant="ghost"
                  size="icon-sm"
                  aria-label={collapsed ? 'expand the process list' : 'collapse the process list'}
                  data-testid={collapsed ? 'expand-sidebar' : 'collapse-sidebar'}
                  onClick={() => onCollapsedChange(!collapsed)}
                >
                  {collapsed ? <PanelLeftOpenIcon aria-hidden="true" /> : <PanelLeftCloseIcon aria-hidden="true" />}
                </Button>
              </TooltipTrigger>
              <TooltipContent side={collapsed ? 'right' : 'top'}>{collapsed ? 'expand sidebar' : 'collapse sidebar'}</TooltipContent>
            </Tooltip>
          </div>
        )}
      </div>

      <DropdownMenu
        open={menu !== null && menuRecord !== undefined}
        onOpenChange={(open) => {
          if (!open) setMenu(null)
        }}
      >
        <DropdownMenuTrigger asChild>
          <span
            aria-hidden="true"
            className="pointer-events-none fixed size-0"
            style={{ left: menu?.x ?? 0, top: menu?.y ?? 0 }}
          />
        </DropdownMenuTrigger>
        <DropdownMenuContent
          data-testid="process-context-menu"
          align="start"
          side="bottom"
          sideOffset={2}
          className={cn('w-48', raisedSurface)}
          onCloseAutoFocus={(e) => e.preventDefault()}
        >
          {menuRecord && (
            <>
              <DropdownMenuItem disabled={!menuLive} onSelect={() => onAction('restart', menu!.id)}>
                <RotateCcwIcon aria-hidden="true" />
                restart process
              </DropdownMenuItem>
              <DropdownMenuItem variant="destructive" disabled={!menuLive} onSelect={() => onAction('kill', menu!.id)}>
                <SquareIcon aria-hidden="true" />
                kill process
              </DropdownMenuItem>
              <DropdownMenuSeparator />
              <DropdownMenuItem onSelect={() => onAction('duplicate', menu!.id)}>
                <CopyIcon aria-hidden="true" />
                duplicate
              </DropdownMenuItem>
              <DropdownMenuSeparator />
              <DropdownMenuItem variant="destructive" onSelect={() => onAction('delete', menu!.id)}>
                <Trash2Icon aria-hidden="true" />
                delete
              </DropdownMenuItem>
            </>
          )}
        </DropdownMenuContent>
      </DropdownMenu>
    </div>
  )
}

function DropIndicator({ collapsed, edge }: { collapsed: boolean; edge: 'top' | 'bottom' }) {
  return (
    <div
      data-testid="drop-indicator"
      aria-hidden="true"
      className={cn(
        'pointer-events-none absolute z-10 h-0.5 rounded-full bg-primary',
        collapsed ? 'inset-x-1' : 'inset-x-2',
        edge === 'top' ? '-top-px' : '-bottom-px',
      )}
    />
  )
}
