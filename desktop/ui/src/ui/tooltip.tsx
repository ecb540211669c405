import { Slot } from '@radix-ui/react-slot'
import {
  type ComponentProps,
  createContext,
  type CSSProperties,
  type ReactNode,
  type RefObject,
  useCallback,
  useContext,
  useEffect,
  useId,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
} from 'react'
import { createPortal } from 'react-dom'
import { cn } from '@/lib/cn'
import { useControllable, usePart } from './controllable'
import { UNPLACED } from './layers'

type Side = 'top' | 'right' | 'bottom' | 'left'

type Delays = {
  delay: number
  /** True while the pointer may go from one tooltip to the next without waiting again. */
  warm: RefObject<boolean>
  opened: () => void
  closed: () => void
}

const DelayContext = createContext<Delays | null>(null)

/**
 * One provider for the page sets the delay of every tooltip. Once one has
 * shown, the next opens at once, until none has been open for `skipDelayDuration`.
 */
export function TooltipProvider({
  delayDuration = 400,
  skipDelayDuration = 300,
  children,
}: {
  delayDuration?: number
  skipDelayDuration?: number
  children?: ReactNode
}) {
  const warm = useRef(false)
  const cool = useRef<ReturnType<typeof setTimeout>>(undefined)
  useEffect(() => () => clearTimeout(cool.current), [])
  const delays = useMemo<Delays>(
    () => ({
      delay: delayDuration,
      warm,
      opened: () => {
        clearTimeout(cool.current)
        warm.current = true
      },
      closed: () => {
        clearTimeout(cool.current)
        cool.current = setTimeout(() => (warm.current = false), skipDelayDuration)
      },
    }),
    [delayDuration, skipDelayDuration],
  )
  return <DelayContext.Provider value={delays}>{children}</DelayContext.Provider>
}

type Shared = {
  open: boolean
  instant: boolean
  contentId: string
  trigger: RefObject<HTMLElement | null>
  /** Open after the provider's delay (at once when `now` or the provider is warm). */
  show: (now: boolean) => void
  hide: () => void
  /** Keeps the tooltip while the pointer crosses from the trigger to the content. */
  hold: () => void
  leave: () => void
}

const TooltipContext = createContext<Shared | null>(null)

const useTooltip = (part: string) => usePart(TooltipContext, part, 'Tooltip')

const LEAVE_GRACE_MS = 100

export function Tooltip({
  open,
  defaultOpen = false,
  onOpenChange,
  delayDuration,
  children,
}: {
  open?: boolean
  defaultOpen?: boolean
  onOpenChange?: (open: boolean) => void
  delayDuration?: number
  children?: ReactNode
}) {
  const delays = useContext(DelayContext)
  const [isOpen, setOpen] = useControllable(open, defaultOpen, onOpenChange)
  const [instant, setInstant] = useState(false)
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined)
  const trigger = useRef<HTMLElement | null>(null)
  const contentId = useId()
  const wait = delayDuration ?? delays?.delay ?? 400

  const change = useCallback(
    (next: boolean, now = false) => {
      clearTimeout(timer.current)
      if (next) delays?.opened()
      else delays?.closed()
      setInstant(now)
      setOpen(next)
    },
    [delays, setOpen],
  )
  const shared = useMemo<Shared>(
    () => ({
      open: isOpen,
      instant,
      contentId,
      trigger,
      show: (now) => {
        clearTimeout(timer.current)
        if (now || delays?.warm.current || wait <= 0) change(true, true)
        else timer.current = setTimeout(() => change(true), wait)
      },
      hide: () => change(false),
      hold: () => clearTimeout(timer.current),
      leave: () => {
        clearTimeout(timer.current)
        timer.current = setTimeout(() => change(false), LEAVE_GRACE_MS)
      },
    }),
    [isOpen, instant, contentId, delays, wait, change],
  )
  useEffect(() => () => clearTimeout(timer.current), [])

  useEffect(() => {
    if (!isOpen) return
    // An open tooltip hears the Escape before any layer under it (a dialog
    // listens on the document) and marks it taken, so dismissing the tooltip
    // closes nothing else; the focused field still gets the key.
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return
      event.preventDefault()
      change(false)
    }
    // The tooltip sits where its trigger was; a scroll moves the trigger away from it.
    const onScroll = (event: Event) => {
      const at = trigger.current
      if (at && event.target instanceof Node && event.target.contains(at)) change(false)
    }
    window.addEventListener('keydown', onKey, { capture: true })
    window.addEventListener('scroll', onScroll, { capture: true })
    return () => {
      window.removeEventListener('keydown', onKey, { capture: true })
      window.removeEventListener('scroll', onScroll, { capture: true })
    }
  }, [isOpen, change])

  return <TooltipContext.Provider value={shared}>{children}</TooltipContext.Provider>
}

export function TooltipTrigger({
  asChild,
  onPointerMove,
  onPointerLeave,
  onPointerDown,
  onFocus,
  onBlur,
  onClick,
  ...props
}: ComponentProps<'button'> & { asChild?: boolean }) {
  const { open, instant, contentId, trigger, show, hide, leave } = useTooltip('TooltipTrigger')
  // A press focuses the trigger too; that focus must not bring the tooltip back.
  const pressed = useRef(false)
  const Comp = asChild ? Slot : 'button'
  return (
    <Comp
      type={asChild ? undefined : 'button'}
      data-slot="tooltip-trigger"
      data-state={open ? (instant ? 'instant-open' : 'delayed-open') : 'closed'}
      aria-describedby={open ? contentId : undefined}
      ref={trigger as RefObject<HTMLButtonElement>}
      {...props}
      onPointerMove={(event) => {
        onPointerMove?.(event)
        if (event.defaultPrevented || event.pointerType === 'touch' || pressed.current || open) return
        show(false)
      }}
      onPointerLeave={(event) => {
        onPointerLeave?.(event)
        if (!event.defaultPrevented) leave()
      }}
      onPointerDown={(event) => {
        onPointerDown?.(event)
        if (event.defaultPrevented) return
        pressed.current = true
        document.addEventListener('pointerup', () => (pressed.current = false), { once: true })
        if (open) hide()
      }}
      onFocus={(event) => {
        onFocus?.(event)
        if (!event.defaultPrevented && !pressed.current) show(true)
      }}
      onBlur={(event) => {
        onBlur?.(event)
        if (!event.defaultPrevented) hide()
      }}
      onClick={(event) => {
        onClick?.(event)
        if (!event.defaultPrevented) hide()
      }}
    />
  )
}

const OPPOSITE: Record<Side, Side> = { top: 'bottom', bottom: 'top', left: 'right', right: 'left' }

/**
 * Where a box of `size` goes beside `anchor` on `side`, centred on it: on the
 * other side when it does not fit and the other side has more room, then
 * moved along the side to stay inside the viewport.
 */
export function placeBeside(
  anchor: { left: number; top: number; width: number; height: number },
  size: { width: number; height: number },
  side: Side,
  gap: number,
  viewport: { width: number; height: number },
) {
  const room = (s: Side) =>
    s === 'top'
      ? anchor.top - gap
      : s === 'bottom'
        ? viewport.height - anchor.top - anchor.height - gap
        : s === 'left'
          ? anchor.left - gap
          : viewport.width - anchor.left - anchor.width - gap
  const need = (s: Side) => (s === 'top' || s === 'bottom' ? size.height : size.width)
  const placed = room(side) < need(side) && room(OPPOSITE[side]) > room(side) ? OPPOSITE[side] : side
  const clamp = (v: number, length: number, limit: number) => Math.max(0, Math.min(v, limit - length))
  if (placed === 'top' || placed === 'bottom') {
    const top = placed === 'top' ? anchor.top - gap - size.height : anchor.top + anchor.height + gap
    const left = clamp(anchor.left + (anchor.width - size.width) / 2, size.width, viewport.width)
    return { side: placed, left, top }
  }
  const left = placed === 'left' ? anchor.left - gap - size.width : anchor.left + anchor.width + gap
  const top = clamp(anchor.top + (anchor.height - size.height) / 2, size.height, viewport.height)
  return { side: placed, left, top }
}

export function TooltipContent({
  className,
  side = 'top',
  sideOffset = 4,
  style,
  onPointerEnter,
  onPointerLeave,
  ...props
}: ComponentProps<'div'> & { side?: Side; sideOffset?: number }) {
  const { open, instant, contentId, trigger, hold, leave } = useTooltip('TooltipContent')
  const box = useRef<HTMLDivElement>(null)
  const [place, setPlace] = useState<{ side: Side; left: number; top: number } | null>(null)

  useLayoutEffect(() => {
    if (!open) return setPlace(null)
    const at = trigger.current
    const el = box.current
    if (!at || !el) return
    const { width, height } = el.getBoundingClientRect()
    const viewport = { width: document.documentElement.clientWidth, height: document.documentElement.clientHeight }
    setPlace(placeBeside(at.getBoundingClientRect(), { width, height }, side, sideOffset, viewport))
  }, [open, side, sideOffset, trigger])

  if (!open) return null
  const where: CSSProperties = place
    ? { position: 'fixed', left: place.left, top: place.top }
    : UNPLACED
  return createPortal(
    <div
      ref={box}
      id={contentId}
      role="tooltip"
      data-slot="tooltip-content"
      data-state={instant ? 'instant-open' : 'delayed-open'}
      data-side={place?.side ?? side}
      className={cn(
        'z-[100] w-fit rounded-sm border border-tooltip-border bg-tooltip px-3 py-1.5 text-sm text-tooltip-foreground shadow-md',
        className,
      )}
      style={{ ...where, ...style }}
      onPointerEnter={(event) => {
        onPointerEnter?.(event)
        hold()
      }}
      onPointerLeave={(event) => {
        onPointerLeave?.(event)
        leave()
      }}
      {...props}
    />,
    document.body,
  )
}
