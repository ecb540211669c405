import { CircleCheckIcon, InfoIcon, LoaderCircleIcon, OctagonXIcon, TriangleAlertIcon } from 'lucide-react'
import { useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore, type CSSProperties, type ReactNode } from 'react'
import { errorText } from '../host/transport'
import type { Appearance } from '../host/types'

export type ToastKind = 'success' | 'info' | 'warning' | 'error' | 'loading'

export interface ToastItem {
  key: number
  id?: string | number
  kind: ToastKind
  title: string
  description?: string
}

type ToastOptions = { description?: string; id?: string | number }

/** How long a toast stays, unless the pointer rests on the toasts. */
export const TOAST_MS = 4000
/** At most this many toasts show at once; the oldest go first. */
const VISIBLE = 3
/** Space kept between the toasts and a dialog's action row or the window's edge. */
const GAP_PX = 16

// The page's toasts live outside React so that any module can raise one.
let items: ToastItem[] = []
let nextKey = 1
const watchers = new Set<() => void>()

function publish(next: ToastItem[]) {
  items = next
  for (const watch of watchers) watch()
}

function subscribe(watch: () => void) {
  watchers.add(watch)
  return () => watchers.delete(watch)
}

/** Shows a toast; one with the id of a toast still showing replaces it. */
export function showToast(kind: ToastKind, title: string, options: ToastOptions = {}): void {
  const item: ToastItem = { key: nextKey++, kind, title, ...options }
  const kept = options.id === undefined ? items : items.filter((t) => t.id !== options.id)
  publish([...kept, item].slice(-VISIBLE))
}

export function dismissToast(key: number): void {
  publish(items.filter((t) => t.key !== key))
}

/** Drops every toast (a page that starts over). */
export function clearToasts(): void {
  publish([])
}

const ICONS: Record<ToastKind, ReactNode> = {
  success: <CircleCheckIcon aria-hidden="true" className="size-4 shrink-0 text-success" />,
  info: <InfoIcon aria-hidden="true" className="size-4 shrink-0 text-info" />,
  warning: <TriangleAlertIcon aria-hidden="true" className="size-4 shrink-0 text-warning" />,
  error: <OctagonXIcon aria-hidden="true" className="size-4 shrink-0 text-destructive" />,
  loading: <LoaderCircleIcon aria-hidden="true" className="size-4 shrink-0 animate-spin" />,
}

/**
 * How far above the window's bottom edge the toasts must stand so that they
 * cover no action row of an open dialog that shares their columns.
 */
export function bottomClearOf(
  stack: { left: number; right: number },
  rows: readonly { left: number; right: number; top: number }[],
  windowHeight: number,
): number {
  let bottom = GAP_PX
  for (const row of rows) {
    if (row.right <= stack.left || row.left >= stack.right) continue
    bottom = Math.max(bottom, windowHeight - row.top + GAP_PX)
  }
  return bottom
}

function actionRows(doc: Document) {
  return [...doc.querySelectorAll('[data-slot="dialog-footer"]')]
    .map((el) => el.getBoundingClientRect())
    .filter((r) => r.width > 0 && r.height > 0)
}

function Toast({ item, paused }: { item: ToastItem; paused: boolean }) {
  useEffect(() => {
    if (paused || item.kind === 'loading') return
    const timer = window.setTimeout(() => dismissToast(item.key), TOAST_MS)
    return () => window.clearTimeout(timer)
  }, [item.key, item.kind, paused])
  return (
    <li
      data-toast=""
      data-type={item.kind}
      className="pointer-events-auto flex w-full items-start gap-2 rounded-md border border-[var(--normal-border)] bg-[var(--normal-bg)] p-4 text-[13px] text-[var(--normal-text)] shadow-lg"
    >
      {ICONS[item.kind]}
      <div className="flex min-w-0 flex-col gap-0.5">
        <div className="font-medium">{item.title}</div>
        {item.description && <div className="text-muted-foreground">{item.description}</div>}
      </div>
    </li>
  )
}

/** The page's one toast area, bottom right, in the forced appearance. */
export function Toaster({ appearance }: { appearance: Appearance | null }) {
  const shown = useSyncExternalStore(subscribe, () => items)
  const [paused, setPaused] = useState(false)
  const [bottom, setBottom] = useState(GAP_PX)
  const list = useRef<HTMLOListElement>(null)

  // Toasts stand clear of a dialog's action row, whenever either changes.
  const any = shown.length > 0
  useLayoutEffect(() => {
    const el = list.current
    if (!any || !el) return
    const place = () => {
      const r = el.getBoundingClientRect()
      const next = bottomClearOf(r, actionRows(document), window.innerHeight)
      setBottom((was) => (was === next ? was : next))
    }
    place()
    const observer = new MutationObserver(place)
    observer.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ['data-state'] })
    window.addEventListener('resize', place)
    return () => {
      observer.disconnect()
      window.removeEventListener('resize', place)
    }
  }, [any])

  const theme = appearance ?? 'dark'
  return (
    <section aria-label="Notifications" aria-live="polite" className={theme}>
      <ol
        ref={list}
        data-testid="toaster"
        className="pointer-events-none fixed right-4 z-[100] flex w-[356px] max-w-[calc(100vw-2rem)] flex-col-reverse gap-2"
        style={
          {
            bottom,
            '--normal-bg': 'var(--popover)',
            '--normal-text': 'var(--popover-foreground)',
            '--normal-border': 'var(--border)',
          } as CSSProperties
        }
        onPointerEnter={() => setPaused(true)}
        onPointerLeave={() => setPaused(false)}
      >
        {/* The newest first, nearest the corner. */}
        {[...shown].reverse().map((item) => (
          <Toast key={item.key} item={item} paused={paused} />
        ))}
      </ol>
    </section>
  )
}

/** A failed user action: "could not …" and the host's text. */
export function toastFailure(title: string, reason: unknown, options: { id?: string | number } = {}): void {
  showToast('error', title, { description: errorText(reason), ...options })
}

export function toastSuccess(title: string, options: ToastOptions = {}): void {
  showToast('success', title, options)
}

export function toastWarning(title: string, options: ToastOptions = {}): void {
  showToast('warning', title, options)
}

export function toastInfo(title: string, options: ToastOptions = {}): void {
  showToast('info', title, options)
}
