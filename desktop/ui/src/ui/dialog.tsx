import { Slot } from '@radix-ui/react-slot'
import { XIcon } from 'lucide-react'
import {
  type ComponentProps,
  createContext,
  type RefObject,
  useEffect,
  useId,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type CSSProperties,
} from 'react'
import { createPortal } from 'react-dom'
import { cn } from '@/lib/cn'
import { type OpenProps, openState, useControllable, usePart } from './controllable'
import { tabbables, useEscape, useHideOthers, useLayer, useOutsidePress, usePresence, useScrollLock } from './layers'

/** Style variable of a dialog's layer holding how far the window's own title bar reaches down, in pixels. */
export const TITLEBAR_INSET_VAR = '--titlebar-inset'

// The title bar's bottom edge as last measured, the dialogs listening and
// how many of them are open. Only a dialog's own layer carries it: set on
// the root, every measure would restyle the whole page, the first one
// within its first frame.
const titlebar = {
  bar: null as HTMLElement | null,
  inset: null as number | null,
  heard: new Set<() => void>(),
  open: 0,
}

function measureTitlebar(): void {
  const inset = titlebar.bar ? Math.max(0, titlebar.bar.getBoundingClientRect().bottom) : null
  if (inset === titlebar.inset) return
  titlebar.inset = inset
  for (const heard of titlebar.heard) heard()
}

function hearTitlebar(heard: () => void): () => void {
  titlebar.heard.add(heard)
  return () => titlebar.heard.delete(heard)
}

/**
 * Measures the bottom edge of the title bar behind `ref`, kept current while
 * it resizes, so that dialogs are placed in the space below it: the title bar
 * stays above their overlay and would otherwise cover their top.
 */
export function useTitlebarInset(ref: RefObject<HTMLElement | null>): void {
  useLayoutEffect(() => {
    const bar = ref.current
    if (!bar) return
    titlebar.bar = bar
    // The observer's first report comes once the bar is laid out, before the
    // frame is painted; measured here, the page would be laid out an extra
    // time before its first frame. An open dialog needs it in that frame.
    const watch = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(measureTitlebar)
    if (watch) watch.observe(bar)
    if (!watch || titlebar.open > 0) measureTitlebar()
    window.addEventListener('resize', measureTitlebar)
    return () => {
      watch?.disconnect()
      window.removeEventListener('resize', measureTitlebar)
      if (titlebar.bar !== bar) return
      titlebar.bar = null
      measureTitlebar()
    }
  }, [ref])
}

/**
 * The title bar's inset for a dialog's layer. A dialog open before the bar
 * was first laid out (one asked for at start) measures it at once, so that
 * its first frame already sits below the bar.
 */
function useTitlebarInsetStyle(open: boolean): CSSProperties | undefined {
  const inset = useSyncExternalStore(hearTitlebar, () => titlebar.inset, () => null)
  useLayoutEffect(() => {
    if (!open) return
    titlebar.open++
    if (titlebar.inset === null && titlebar.bar) measureTitlebar()
    return () => {
      titlebar.open--
    }
  }, [open])
  return inset === null ? undefined : ({ [TITLEBAR_INSET_VAR]: `${inset}px` } as CSSProperties)
}

type Shared = {
  open: boolean
  setOpen: (open: boolean) => void
  trigger: RefObject<HTMLButtonElement | null>
  contentId: string
  titleId: string
  descriptionId: string
  described: boolean
  setDescribed: (described: boolean) => void
}

const DialogContext = createContext<Shared | null>(null)

const useDialog = (part: string) => usePart(DialogContext, part, 'Dialog')

/** A modal dialog. */
export function Dialog({
  open,
  defaultOpen = false,
  onOpenChange,
  children,
}: OpenProps) {
  const [isOpen, setOpen] = useControllable(open, defaultOpen, onOpenChange)
  const trigger = useRef<HTMLButtonElement | null>(null)
  const contentId = useId()
  const titleId = useId()
  const descriptionId = useId()
  const [described, setDescribed] = useState(false)
  const shared = useMemo(
    () => ({ open: isOpen, setOpen, trigger, contentId, titleId, descriptionId, described, setDescribed }),
    [isOpen, setOpen, contentId, titleId, descriptionId, described],
  )
  return <DialogContext.Provider value={shared}>{children}</DialogContext.Provider>
}

export function DialogTrigger({ asChild, onClick, ...props }: ComponentProps<'button'> & { asChild?: boolean }) {
  const { open, setOpen, trigger, contentId } = useDialog('DialogTrigger')
  const Comp = asChild ? Slot : 'button'
  return (
    <Comp
      type={asChild ? undefined : 'button'}
      data-slot="dialog-trigger"
      aria-haspopup="dialog"
      aria-expanded={open}
      aria-controls={open ? contentId : undefined}
      data-state={openState(open)}
      ref={trigger}
      {...props}
      onClick={(event) => {
        onClick?.(event)
        if (!event.defaultPrevented) setOpen(!open)
      }}
    />
  )
}

export function DialogClose({ asChild, onClick, ...props }: ComponentProps<'button'> & { asChild?: boolean }) {
  const { setOpen } = useDialog('DialogClose')
  const Comp = asChild ? Slot : 'button'
  return (
    <Comp
      type={asChild ? undefined : 'button'}
      data-slot="dialog-close"
      {...props}
      onClick={(event) => {
        onClick?.(event)
        if (!event.defaultPrevented) setOpen(false)
      }}
    />
  )
}

// The window's own title bar (marked data-titlebar) stays usable above the
// overlay for dragging; a press there is not a press outside the dialog.
function inTitlebar(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest('[data-titlebar]') !== null
}

/** Open-focus action that focuses the panel itself instead of its first field. */
export function focusDialogOnOpen(event: Event): void {
  event.preventDefault()
  const panel = event.currentTarget
  if (panel instanceof HTMLElement) panel.focus({ preventScroll: true })
}

/** A press outside the panel; `preventDefault` keeps the dialog open. */
export type DialogOutsideEvent = CustomEvent<{ originalEvent: PointerEvent }>

/**
 * Runs `handle` with a cancelable event of `name` dispatched on `target`, so
 * the handler sees it as the element's own event (`target`, `currentTarget`);
 * gives whether anyone prevented it.
 */
function dispatch<E extends Event>(target: EventTarget, event: E, handle: (event: E) => void): boolean {
  const listener = (e: Event) => handle(e as E)
  target.addEventListener(event.type, listener, { once: true })
  target.dispatchEvent(event)
  target.removeEventListener(event.type, listener)
  return event.defaultPrevented
}

export type DialogContentProps = ComponentProps<'div'> & {
  showCloseButton?: boolean
  /** Before the first field takes the focus; `preventDefault` to place it yourself. */
  onOpenAutoFocus?: (event: Event) => void
  onEscapeKeyDown?: (event: KeyboardEvent) => void
  onPointerDownOutside?: (event: DialogOutsideEvent) => void
  onInteractOutside?: (event: DialogOutsideEvent) => void
}

export function DialogContent({
  className,
  children,
  showCloseButton = true,
  onOpenAutoFocus,
  onEscapeKeyDown,
  onPointerDownOutside,
  onInteractOutside,
  onKeyDown,
  onFocusCapture,
  onPointerDownCapture,
  ...props
}: DialogContentProps) {
  const { open, setOpen, trigger, contentId, titleId, descriptionId, described } = useDialog('DialogContent')
  const [mounted, panel] = usePresence<HTMLDivElement>(open)
  const portal = useRef<HTMLDivElement>(null)
  const inset = useTitlebarInsetStyle(open)
  const isTop = useLayer(open)
  useHideOthers(open, portal)
  useScrollLock(open)
  useEscape(open, isTop, (event) => {
    onEscapeKeyDown?.(event)
    if (!event.defaultPrevented) {
      event.preventDefault()
      setOpen(false)
    }
  })
  const pressedInside = useOutsidePress(open, isTop, panel, (original) => {
    if (inTitlebar(original.target) || !(original.target instanceof EventTarget)) return
    // The press lands on the overlay: it must not take the focus from the
    // dialog, nor from where a closing dialog gives it back.
    original.preventDefault()
    // A secondary press (right, or Ctrl with the primary) opens a context menu, not a dismissal.
    if (original.button === 2 || (original.button === 0 && original.ctrlKey)) return
    const event: DialogOutsideEvent = new CustomEvent('dialog.pointer-down-outside', {
      cancelable: true,
      detail: { originalEvent: original },
    })
    const kept = dispatch(original.target, event, (e) => {
      onPointerDownOutside?.(e)
      onInteractOutside?.(e)
    })
    if (!kept) setOpen(false)
  })

  // The focus goes in when the dialog opens and back where it came from when it closes.
  const focusedInTree = useRef(false)
  const handlers = useRef({ onOpenAutoFocus })
  handlers.current = { onOpenAutoFocus }
  useEffect(() => {
    const el = panel.current
    if (!open || !el) return
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null
    const event = new Event('dialog.open-auto-focus', { cancelable: true })
    const placed = dispatch(el, event, (e) => handlers.current.onOpenAutoFocus?.(e))
    if (!placed) (tabbables(el)[0] ?? el).focus({ preventScroll: true })
    if (!el.contains(document.activeElement)) el.focus({ preventScroll: true })
    let last: HTMLElement | null = document.activeElement as HTMLElement | null
    // Focus that leaves the panel, and whatever it opened, is taken back.
    const onFocusIn = (e: FocusEvent) => {
      const inTree = focusedInTree.current
      if (!(e.target instanceof HTMLElement) || !isTop()) return
      if (inTree || el.contains(e.target)) last = e.target
      else (last?.isConnected ? last : el).focus({ preventScroll: true })
    }
    // Each focus starts outside the tree, before the panel's capture handler can say otherwise.
    const reset = () => (focusedInTree.current = false)
    window.addEventListener('focusin', reset, true)
    document.addEventListener('focusin', onFocusIn)
    return () => {
      window.removeEventListener('focusin', reset, true)
      document.removeEventListener('focusin', onFocusIn)
      const back = trigger.current?.isConnected ? trigger.current : before?.isConnected ? before : null
      back?.focus({ preventScroll: true })
    }
    // Only an open or a close moves the focus.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open])

  if (!mounted) return null
  const state = openState(open)
  return createPortal(
    <div ref={portal} data-slot="dialog-portal" style={inset}>
      <div data-slot="dialog-overlay" data-state={state} className="fixed inset-0 z-50 bg-black/50" />
      <div
        ref={panel}
        id={contentId}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        aria-describedby={described ? descriptionId : undefined}
        tabIndex={-1}
        data-slot="dialog-content"
        data-state={state}
        className={cn(
          // One class per property, so a caller's width or height replaces the
          // kit's. The panel is centred in the space below the title bar and
          // never outgrows it: a DialogBody shrinks and scrolls, so the header
          // and the action row stay in view; a panel without one scrolls whole.
          'fixed inset-x-0 top-[var(--titlebar-inset,0px)] bottom-0 z-50 m-auto flex h-fit max-h-[calc(100dvh-var(--titlebar-inset,0px)-2rem)] w-full max-w-[min(32rem,calc(100%-2rem))] flex-col gap-4 overflow-x-hidden overflow-y-auto rounded-lg border bg-raised p-6 shadow-lg outline-none',
          className,
        )}
        {...props}
        onPointerDownCapture={(event) => {
          onPointerDownCapture?.(event)
          pressedInside()
        }}
        onFocusCapture={(event) => {
          onFocusCapture?.(event)
          focusedInTree.current = true
        }}
        onKeyDown={(event) => {
          onKeyDown?.(event)
          if (event.defaultPrevented || event.key !== 'Tab' || !open) return
          // Tab goes round the panel's own stops; a panel with none keeps the focus.
          const stops = tabbables(event.currentTarget)
          const first = stops[0]
          const last = stops.at(-1)
          const at = document.activeElement
          if (!first || !last) event.preventDefault()
          else if (event.shiftKey && (at === first || at === event.currentTarget)) {
            event.preventDefault()
            last.focus()
          } else if (!event.shiftKey && at === last) {
            event.preventDefault()
            first.focus()
          }
        }}
      >
        {children}
        {showCloseButton && (
          <DialogClose className="absolute top-[25px] right-6 cursor-pointer rounded-xs opacity-70 transition-opacity hover:opacity-100 disabled:pointer-events-none [&_svg]:pointer-events-none [&_svg]:size-4">
            <XIcon aria-hidden="true" />
            <span className="sr-only">Close</span>
          </DialogClose>
        )}
      </div>
    </div>,
    document.body,
  )
}

export function DialogHeader({ className, ...props }: ComponentProps<'div'>) {
  return (
    <div
      data-slot="dialog-header"
      className={cn('flex shrink-0 flex-col gap-2 text-center sm:text-left', className)}
      {...props}
    />
  )
}

export function DialogFooter({ className, ...props }: ComponentProps<'div'>) {
  return (
    <div
      data-slot="dialog-footer"
      className={cn('flex shrink-0 flex-col-reverse gap-2 sm:flex-row sm:justify-end', className)}
      {...props}
    />
  )
}

/**
 * The part of a dialog between its header and its action row: the only part
 * that scrolls when the window is too low for the whole dialog. It reaches
 * out over the panel's side padding so focus rings near its edges are not
 * cut off by its scrolling, and a scroll bar, where the engine draws one,
 * takes the place of part of that padding, so the content keeps its width.
 */
export function DialogBody({ className, ...props }: ComponentProps<'div'>) {
  const ref = useRef<HTMLDivElement>(null)
  useLayoutEffect(() => {
    if (ref.current) fitScrollBar(ref.current)
  })
  useLayoutEffect(() => {
    const el = ref.current
    if (!el || typeof ResizeObserver === 'undefined') return
    const watch = new ResizeObserver(() => fitScrollBar(el))
    watch.observe(el)
    return () => watch.disconnect()
  }, [])
  return (
    <div
      ref={ref}
      data-slot="dialog-body"
      className={cn('-mx-6 -my-1 flex min-h-0 flex-col gap-4 overflow-x-hidden overflow-y-auto px-6 py-1', className)}
      {...props}
    />
  )
}

function fitScrollBar(el: HTMLElement): void {
  const bar = el.offsetWidth - el.clientWidth
  if (bar > 0) el.style.setProperty('padding-right', `max(0px, calc(1.5rem - ${bar}px))`)
  else el.style.removeProperty('padding-right')
}

export function DialogTitle({ className, ...props }: ComponentProps<'h2'>) {
  const { titleId } = useDialog('DialogTitle')
  return (
    <h2
      id={titleId}
      data-slot="dialog-title"
      className={cn('font-heading text-lg leading-none font-semibold', className)}
      {...props}
    />
  )
}

export function DialogDescription({ className, ...props }: ComponentProps<'p'>) {
  const { descriptionId, setDescribed } = useDialog('DialogDescription')
  useLayoutEffect(() => {
    setDescribed(true)
    return () => setDescribed(false)
  }, [setDescribed])
  return (
    <p
      id={descriptionId}
      data-slot="dialog-description"
      className={cn('text-sm text-muted-foreground', className)}
      {...props}
    />
  )
}
