import { Slot } from '@radix-ui/react-slot'
import {
  type ComponentProps,
  createContext,
  type CSSProperties,
  type KeyboardEvent,
  type RefObject,
  useEffect,
  useId,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
} from 'react'
import { createPortal } from 'react-dom'
import { cn } from '@/lib/cn'
import { type OpenProps, openState, useControllable, usePart } from './controllable'
import { UNPLACED } from './layers'
import { useListKeys } from './typeahead'

type Shared = {
  open: boolean
  setOpen: (open: boolean) => void
  trigger: RefObject<HTMLButtonElement | null>
  triggerId: string
  contentId: string
  /** Whether the menu was opened from the keyboard, so its first item takes the focus. */
  byKeyboard: RefObject<boolean>
  /** Closes the menu and gives the focus back to the trigger, unless the content's `onCloseAutoFocus` prevents it. */
  closeToTrigger: () => void
  onCloseAutoFocus: RefObject<((event: Event) => void) | undefined>
}

const MenuContext = createContext<Shared | null>(null)

const useMenu = (part: string) => usePart(MenuContext, part, 'DropdownMenu')

/** The menu never hides the rest of the page from pointer or reader; `modal` is kept for callers. */
export function DropdownMenu({
  open,
  defaultOpen = false,
  onOpenChange,
  children,
}: OpenProps) {
  const [isOpen, setOpen] = useControllable(open, defaultOpen, onOpenChange)
  const trigger = useRef<HTMLButtonElement | null>(null)
  const byKeyboard = useRef(false)
  const triggerId = useId()
  const contentId = useId()
  const onCloseAutoFocus = useRef<((event: Event) => void) | undefined>(undefined)
  const shared = useMemo(
    () => ({
      open: isOpen,
      setOpen,
      trigger,
      triggerId,
      contentId,
      byKeyboard,
      onCloseAutoFocus,
      closeToTrigger: () => {
        setOpen(false)
        const event = new Event('menu.close-focus', { cancelable: true })
        onCloseAutoFocus.current?.(event)
        if (!event.defaultPrevented) trigger.current?.focus()
      },
    }),
    [isOpen, setOpen, triggerId, contentId],
  )
  return <MenuContext.Provider value={shared}>{children}</MenuContext.Provider>
}

export function DropdownMenuTrigger({
  asChild,
  onPointerDown,
  onKeyDown,
  disabled,
  ...props
}: ComponentProps<'button'> & { asChild?: boolean }) {
  const { open, setOpen, trigger, triggerId, contentId, byKeyboard } = useMenu('DropdownMenuTrigger')
  const Comp = asChild ? Slot : 'button'
  return (
    <Comp
      type={asChild ? undefined : 'button'}
      id={triggerId}
      data-slot="dropdown-menu-trigger"
      aria-haspopup="menu"
      aria-expanded={open}
      aria-controls={open ? contentId : undefined}
      data-state={openState(open)}
      data-disabled={disabled ? '' : undefined}
      disabled={disabled}
      ref={trigger}
      {...props}
      onPointerDown={(event) => {
        onPointerDown?.(event)
        if (disabled || event.defaultPrevented || event.button !== 0 || event.ctrlKey) return
        byKeyboard.current = false
        setOpen(!open)
        // The open menu takes the focus, not the trigger.
        if (!open) event.preventDefault()
      }}
      onKeyDown={(event) => {
        onKeyDown?.(event)
        if (disabled || event.defaultPrevented) return
        if (event.key === 'Enter' || event.key === ' ') setOpen(!open)
        else if (event.key === 'ArrowDown') setOpen(true)
        else return
        byKeyboard.current = true
        event.preventDefault()
      }}
    />
  )
}

const ITEMS = '[role="menuitem"]:not([data-disabled])'

export function DropdownMenuContent({
  className,
  sideOffset = 4,
  align = 'center',
  side: wanted = 'bottom',
  onCloseAutoFocus,
  style,
  onKeyDown,
  ...props
}: ComponentProps<'div'> & {
  sideOffset?: number
  align?: 'start' | 'center' | 'end'
  side?: 'top' | 'bottom'
  onCloseAutoFocus?: (event: Event) => void
}) {
  const shared = useMenu('DropdownMenuContent')
  const { open, setOpen, trigger, triggerId, contentId, byKeyboard, closeToTrigger } = shared
  shared.onCloseAutoFocus.current = onCloseAutoFocus
  const box = useRef<HTMLDivElement>(null)
  const [place, setPlace] = useState<{ left: number; top: number; side: 'top' | 'bottom'; room: number } | null>(null)
  const move = useListKeys()

  useLayoutEffect(() => {
    if (!open) return setPlace(null)
    const at = trigger.current?.getBoundingClientRect()
    const el = box.current
    if (!at || !el) return
    const { width, height } = el.getBoundingClientRect()
    const view = { width: document.documentElement.clientWidth, height: document.documentElement.clientHeight }
    const below = view.height - at.bottom - sideOffset
    const above = at.top - sideOffset
    const [first, other] = wanted === 'bottom' ? [below, above] : [above, below]
    const side = first < height && other > first ? (wanted === 'bottom' ? 'top' : 'bottom') : wanted
    const room = side === 'bottom' ? below : above
    const want = align === 'start' ? at.left : align === 'end' ? at.right - width : at.left + (at.width - width) / 2
    const left = Math.max(0, Math.min(want, view.width - width))
    const top = side === 'bottom' ? at.bottom + sideOffset : at.top - sideOffset - Math.min(height, room)
    setPlace({ left, top, side, room })
  }, [open, align, wanted, sideOffset, trigger])

  useEffect(() => {
    if (!open || !place) return
    const el = box.current
    if (!el) return
    if (byKeyboard.current) el.querySelector<HTMLElement>(ITEMS)?.focus()
    else el.focus()
  }, [open, place, byKeyboard])

  useEffect(() => {
    if (!open) return
    const away = (target: EventTarget | null) =>
      target instanceof Node && !box.current?.contains(target) && !trigger.current?.contains(target)
    const onPointer = (event: PointerEvent) => away(event.target) && setOpen(false)
    const onFocus = (event: FocusEvent) => away(event.target) && setOpen(false)
    document.addEventListener('pointerdown', onPointer, true)
    document.addEventListener('focusin', onFocus)
    return () => {
      document.removeEventListener('pointerdown', onPointer, true)
      document.removeEventListener('focusin', onFocus)
    }
  }, [open, setOpen, trigger])

  if (!open) return null
  const where: CSSProperties = place
    ? ({ position: 'fixed', left: place.left, top: place.top, '--menu-available-height': `${place.room}px` } as CSSProperties)
    : UNPLACED

  const keys = (event: KeyboardEvent<HTMLDivElement>) => {
    onKeyDown?.(event)
    if (event.defaultPrevented) return
    const items = [...(box.current?.querySelectorAll<HTMLElement>(ITEMS) ?? [])]
    if (event.key === 'Escape') {
      event.preventDefault()
      closeToTrigger()
      return
    }
    if (event.key === 'Tab') return event.preventDefault()
    const next = move(event, items)
    if (next === null) return
    event.preventDefault()
    next?.focus()
  }

  return createPortal(
    <div
      ref={box}
      id={contentId}
      role="menu"
      aria-orientation="vertical"
      aria-labelledby={triggerId}
      tabIndex={-1}
      data-slot="dropdown-menu-content"
      data-state="open"
      data-side={place?.side ?? 'bottom'}
      data-align={align}
      className={cn(
        'z-50 max-h-(--menu-available-height) min-w-[8rem] overflow-x-hidden overflow-y-auto rounded-md border bg-popover p-1 text-popover-foreground shadow-md outline-none',
        className,
      )}
      style={{ ...where, ...style }}
      onKeyDown={keys}
      {...props}
    />,
    document.body,
  )
}

export function DropdownMenuItem({
  className,
  variant = 'default',
  disabled,
  onSelect,
  onClick,
  onKeyDown,
  onPointerMove,
  onPointerLeave,
  ...props
}: Omit<ComponentProps<'div'>, 'onSelect'> & {
  variant?: 'default' | 'destructive'
  disabled?: boolean
  onSelect?: (event: Event) => void
}) {
  const { closeToTrigger } = useMenu('DropdownMenuItem')
  const [lit, setLit] = useState(false)
  const choose = () => {
    if (disabled) return
    const event = new Event('menu.select', { cancelable: true })
    onSelect?.(event)
    if (!event.defaultPrevented) closeToTrigger()
  }
  return (
    <div
      role="menuitem"
      tabIndex={disabled ? undefined : -1}
      aria-disabled={disabled || undefined}
      data-disabled={disabled ? '' : undefined}
      data-highlighted={lit ? '' : undefined}
      data-slot="dropdown-menu-item"
      data-variant={variant}
      className={cn(
        'relative flex cursor-pointer items-center gap-2 rounded-sm px-2 py-1.5 text-sm outline-hidden select-none',
        'focus:bg-accent focus:text-accent-foreground',
        'data-[disabled]:pointer-events-none data-[disabled]:opacity-50',
        "[&_svg]:pointer-events-none [&_svg]:shrink-0 [&_svg:not([class*='size-'])]:size-4 [&_svg:not([class*='text-'])]:text-muted-foreground",
        'data-[variant=destructive]:text-destructive data-[variant=destructive]:focus:bg-destructive/10 dark:data-[variant=destructive]:focus:bg-destructive/20 data-[variant=destructive]:focus:text-destructive data-[variant=destructive]:*:[svg]:!text-destructive',
        className,
      )}
      onFocus={() => setLit(true)}
      onBlur={() => setLit(false)}
      {...props}
      onClick={(event) => {
        onClick?.(event)
        if (!event.defaultPrevented) choose()
      }}
      onKeyDown={(event) => {
        onKeyDown?.(event)
        if (event.defaultPrevented || (event.key !== 'Enter' && event.key !== ' ')) return
        event.preventDefault()
        event.stopPropagation()
        choose()
      }}
      onPointerMove={(event) => {
        onPointerMove?.(event)
        // The pointer and the keyboard share one highlight: the focused item.
        if (!disabled && !event.defaultPrevented && event.pointerType === 'mouse') event.currentTarget.focus()
      }}
      onPointerLeave={(event) => {
        onPointerLeave?.(event)
        if (!event.defaultPrevented && event.pointerType === 'mouse') event.currentTarget.closest<HTMLElement>('[role="menu"]')?.focus()
      }}
    />
  )
}

export function DropdownMenuSeparator({ className, ...props }: ComponentProps<'div'>) {
  return (
    <div
      role="separator"
      aria-orientation="horizontal"
      data-slot="dropdown-menu-separator"
      className={cn('-mx-1 my-1 h-px bg-border', className)}
      {...props}
    />
  )
}
