import * as DialogPrimitive from '@radix-ui/react-dialog'
import { XIcon } from 'lucide-react'
import { useLayoutEffect, useRef, type ComponentProps, type RefObject } from 'react'
import { cn } from '@/lib/cn'

/** Root style variable holding how far the window's own title bar reaches down, in pixels. */
export const TITLEBAR_INSET_VAR = '--titlebar-inset'

/**
 * Publishes the bottom edge of the title bar behind `ref`, kept current while
 * it resizes, so that dialogs are placed in the space below it: the title bar
 * stays above their overlay and would otherwise cover their top.
 */
export function useTitlebarInset(ref: RefObject<HTMLElement | null>): void {
  useLayoutEffect(() => {
    const bar = ref.current
    if (!bar) return
    const root = document.documentElement
    const publish = () => root.style.setProperty(TITLEBAR_INSET_VAR, `${Math.max(0, bar.getBoundingClientRect().bottom)}px`)
    publish()
    const watch = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(publish)
    watch?.observe(bar)
    window.addEventListener('resize', publish)
    return () => {
      watch?.disconnect()
      window.removeEventListener('resize', publish)
      root.style.removeProperty(TITLEBAR_INSET_VAR)
    }
  }, [ref])
}

export function Dialog(props: ComponentProps<typeof DialogPrimitive.Root>) {
  return <DialogPrimitive.Root data-slot="dialog" {...props} />
}

export function DialogTrigger(props: ComponentProps<typeof DialogPrimitive.Trigger>) {
  return <DialogPrimitive.Trigger data-slot="dialog-trigger" {...props} />
}

export function DialogPortal(props: ComponentProps<typeof DialogPrimitive.Portal>) {
  return <DialogPrimitive.Portal data-slot="dialog-portal" {...props} />
}

export function DialogClose(props: ComponentProps<typeof DialogPrimitive.Close>) {
  return <DialogPrimitive.Close data-slot="dialog-close" {...props} />
}

export function DialogOverlay({ className, ...props }: ComponentProps<typeof DialogPrimitive.Overlay>) {
  return (
    <DialogPrimitive.Overlay
      data-slot="dialog-overlay"
      className={cn('fixed inset-0 z-50 bg-black/50', className)}
      {...props}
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

export type DialogContentProps = ComponentProps<typeof DialogPrimitive.Content> & {
  showCloseButton?: boolean
}

export function DialogContent({
  className,
  children,
  showCloseButton = true,
  onPointerDownOutside,
  onInteractOutside,
  ...props
}: DialogContentProps) {
  return (
    <DialogPortal>
      <DialogOverlay />
      <DialogPrimitive.Content
        data-slot="dialog-content"
        className={cn(
          // One class per property, so a caller's width or height replaces the
          // kit's. The panel is centred in the space below the title bar and
          // never outgrows it: a DialogBody shrinks and scrolls, so the header
          // and the action row stay in view; a panel without one scrolls whole.
          'fixed inset-x-0 top-[var(--titlebar-inset,0px)] bottom-0 z-50 m-auto flex h-fit max-h-[calc(100dvh-var(--titlebar-inset,0px)-2rem)] w-full max-w-[min(32rem,calc(100%-2rem))] flex-col gap-4 overflow-x-hidden overflow-y-auto rounded-lg border bg-raised p-6 shadow-lg outline-none',
          className,
        )}
        onPointerDownOutside={(event) => {
          if (inTitlebar(event.target)) {
            event.preventDefault()
            return
          }
          onPointerDownOutside?.(event)
        }}
        onInteractOutside={(event) => {
          if (inTitlebar(event.target)) {
            event.preventDefault()
            return
          }
          onInteractOutside?.(event)
        }}
        {...props}
      >
        {children}
        {showCloseButton && (
          <DialogPrimitive.Close
            data-slot="dialog-close"
            className="absolute top-[25px] right-6 cursor-pointer rounded-xs opacity-70 transition-opacity hover:opacity-100 disabled:pointer-events-none [&_svg]:pointer-events-none [&_svg]:size-4"
          >
            <XIcon aria-hidden="true" />
            <span className="sr-only">Close</span>
          </DialogPrimitive.Close>
        )}
      </DialogPrimitive.Content>
    </DialogPortal>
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

export function DialogTitle({ className, ...props }: ComponentProps<typeof DialogPrimitive.Title>) {
  return (
    <DialogPrimitive.Title
      data-slot="dialog-title"
      className={cn('font-heading text-lg leading-none font-semibold', className)}
      {...props}
    />
  )
}

export function DialogDescription({
  className,
  ...props
}: ComponentProps<typeof DialogPrimitive.Description>) {
  return (
    <DialogPrimitive.Description
      data-slot="dialog-description"
      className={cn('text-sm text-muted-foreground', className)}
      {...props}
    />
  )
}
