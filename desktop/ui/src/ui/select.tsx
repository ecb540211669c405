import { CheckIcon, ChevronDownIcon } from 'lucide-react'
import {
  type ComponentProps,
  createContext,
  type CSSProperties,
  type KeyboardEvent,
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
import { openState, useControllable, usePart } from './controllable'
import { UNPLACED, useHideOthers, usePresence, useScrollLock } from './layers'
import { typesAhead, useListKeys, useTypeahead } from './typeahead'

type Item = { label: ReactNode; text: string; disabled: boolean }

type Shared = {
  value: string | undefined
  choose: (value: string) => void
  open: boolean
  setOpen: (open: boolean) => void
  disabled: boolean
  trigger: RefObject<HTMLButtonElement | null>
  contentId: string
  /** Every item's label by value, in the order they were given, open or not. */
  items: Map<string, Item>
  register: (value: string, item: Item) => () => void
  /** Closes the list and gives the focus back to the trigger. */
  close: () => void
}

const SelectContext = createContext<Shared | null>(null)

const useSelect = (part: string) => usePart(SelectContext, part, 'Select')

/** While the list is closed its items render nothing and only tell the select their labels. */
const CollectingContext = createContext(false)

function textOf(node: ReactNode): string {
  if (typeof node === 'string' || typeof node === 'number') return String(node)
  if (Array.isArray(node)) return node.map(textOf).join('')
  return ''
}

export function Select({
  value,
  defaultValue,
  onValueChange,
  open,
  defaultOpen = false,
  onOpenChange,
  disabled = false,
  children,
}: {
  value?: string
  defaultValue?: string
  onValueChange?: (value: string) => void
  open?: boolean
  defaultOpen?: boolean
  onOpenChange?: (open: boolean) => void
  disabled?: boolean
  children?: ReactNode
}) {
  const [current, setValue] = useControllable(value, defaultValue, onValueChange as ((v: string | undefined) => void) | undefined)
  const [isOpen, setOpen] = useControllable(open, defaultOpen, onOpenChange)
  const [items, setItems] = useState(() => new Map<string, Item>())
  const trigger = useRef<HTMLButtonElement | null>(null)
  const contentId = useId()
  const register = useCallback((key: string, item: Item) => {
    setItems((was) => {
      const had = was.get(key)
      if (had && had.label === item.label && had.text === item.text && had.disabled === item.disabled) return was
      return new Map(was).set(key, item)
    })
    return () =>
      setItems((was) => {
        if (was.get(key) !== item) return was
        const next = new Map(was)
        next.delete(key)
        return next
      })
  }, [])
  const shared = useMemo<Shared>(
    () => ({
      value: current,
      choose: (next) => setValue(next),
      open: isOpen,
      setOpen,
      disabled,
      trigger,
      contentId,
      items,
      register,
      close: () => {
        setOpen(false)
        trigger.current?.focus({ preventScroll: true })
      },
    }),
    [current, setValue, isOpen, setOpen, disabled, contentId, items, register],
  )
  return <SelectContext.Provider value={shared}>{children}</SelectContext.Provider>
}

export function SelectValue({ placeholder, className, ...props }: ComponentProps<'span'> & { placeholder?: ReactNode }) {
  const { value, items } = useSelect('SelectValue')
  const label = value === undefined ? undefined : items.get(value)?.label
  return (
    <span data-slot="select-value" className={cn('pointer-events-none', className)} {...props}>
      {label ?? placeholder}
    </span>
  )
}

export function SelectTrigger({
  className,
  children,
  onPointerDown,
  onClick,
  onKeyDown,
  ...props
}: ComponentProps<'button'>) {
  const { value, choose, open, setOpen, disabled, trigger, contentId, items } = useSelect('SelectTrigger')
  const find = useTypeahead()
  const enabled = [...items].filter(([, item]) => !item.disabled)
  return (
    <button
      type="button"
      role="combobox"
      aria-controls={open ? contentId : undefined}
      aria-expanded={open}
      aria-autocomplete="none"
      data-slot="select-trigger"
      data-state={openState(open)}
      data-disabled={disabled ? '' : undefined}
      data-placeholder={value === undefined || !items.has(value) ? '' : undefined}
      disabled={disabled}
      ref={trigger}
      className={cn(
        'flex h-9 w-fit cursor-pointer items-center justify-between gap-2 rounded-md border border-input bg-transparent px-3 py-2 text-sm whitespace-nowrap shadow-xs outline-none',
        'dark:bg-input/30 dark:hover:bg-input/50',
        'data-[placeholder]:text-muted-foreground',
        'focus-visible:ring-[3px] focus-visible:ring-ring/50',
        'aria-invalid:border-destructive disabled:cursor-not-allowed disabled:opacity-50',
        '*:data-[slot=select-value]:line-clamp-1 *:data-[slot=select-value]:flex *:data-[slot=select-value]:items-center *:data-[slot=select-value]:gap-2',
        "[&_svg]:pointer-events-none [&_svg]:shrink-0 [&_svg:not([class*='size-'])]:size-4",
        className,
      )}
      {...props}
      onPointerDown={(event) => {
        onPointerDown?.(event)
        // A mouse opens the list on the press, so the focus goes straight to it.
        if (disabled || event.defaultPrevented || event.button !== 0 || event.ctrlKey || event.pointerType !== 'mouse') return
        event.preventDefault()
        setOpen(!open)
      }}
      onClick={(event) => {
        onClick?.(event)
        // Touch and pen open on the tap, once the finger is off the list's place.
        const pointer = (event.nativeEvent as PointerEvent).pointerType
        if (!disabled && !event.defaultPrevented && (pointer === 'touch' || pointer === 'pen')) setOpen(!open)
      }}
      onKeyDown={(event) => {
        onKeyDown?.(event)
        if (disabled || event.defaultPrevented || open) return
        if (['Enter', ' ', 'ArrowDown', 'ArrowUp'].includes(event.key)) setOpen(true)
        else if (typesAhead(event)) {
          // Typing on the closed select picks the item it names, as a native select does.
          const at = enabled.findIndex(([key]) => key === value)
          const found = find(event.key, enabled.map(([, item]) => item.text), at)
          if (found >= 0) choose(enabled[found][0])
        } else return
        event.preventDefault()
      }}
    >
      {children}
      <ChevronDownIcon aria-hidden="true" className="size-4 opacity-50" />
    </button>
  )
}

const OPTIONS = '[role="option"]:not([data-disabled])'
const MAX_HEIGHT_PX = 400

type Place = { left: number; top: number; side: 'top' | 'bottom'; room: number; triggerWidth: number }

/**
 * The list opens below its trigger, or above it when it does not fit below
 * and there is more room above, no narrower than the trigger and inside the
 * window; it is as tall as its items up to 400 px or the room on its side.
 */
export function placeList(
  at: { left: number; top: number; bottom: number; width: number },
  size: { width: number; height: number },
  gap: number,
  view: { width: number; height: number },
): Place {
  const below = view.height - at.bottom - gap
  const above = at.top - gap
  const height = Math.min(size.height, MAX_HEIGHT_PX)
  const side = below < height && above > below ? 'top' : 'bottom'
  const room = Math.max(0, side === 'bottom' ? below : above)
  const width = Math.max(size.width, at.width)
  const left = Math.max(0, Math.min(at.left, view.width - width))
  const top = side === 'bottom' ? at.bottom + gap : at.top - gap - Math.min(height, room)
  return { left, top, side, room, triggerWidth: at.width }
}

export function SelectContent({
  className,
  children,
  sideOffset = 4,
  style,
  onKeyDown,
  ...props
}: ComponentProps<'div'> & { position?: 'popper' | 'item-aligned'; sideOffset?: number }) {
  const { open, close, trigger, contentId, value, choose } = useSelect('SelectContent')
  const [mounted, box] = usePresence<HTMLDivElement>(open)
  const portal = useRef<HTMLDivElement>(null)
  const [place, setPlace] = useState<Place | null>(null)
  const move = useListKeys()
  useHideOthers(open, portal)
  useScrollLock(open)

  useLayoutEffect(() => {
    if (!open) return setPlace(null)
    const at = trigger.current?.getBoundingClientRect()
    const el = box.current
    if (!at || !el) return
    const view = { width: document.documentElement.clientWidth, height: document.documentElement.clientHeight }
    setPlace(placeList(at, el.getBoundingClientRect(), sideOffset, view))
  }, [open, sideOffset, trigger, box])

  // The open list hears Escape before any layer under it and marks it taken,
  // so a dialog around the select stays open, wherever the focus is.
  useEffect(() => {
    if (!open) return
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (event.key !== 'Escape' || event.defaultPrevented) return
      event.preventDefault()
      close()
    }
    window.addEventListener('keydown', onKey, { capture: true })
    return () => window.removeEventListener('keydown', onKey, { capture: true })
  }, [open, close])

  // Once placed, the chosen item (or the first) takes the focus and comes into view.
  useEffect(() => {
    const el = box.current
    if (!open || !place || !el) return
    const options = [...el.querySelectorAll<HTMLElement>(OPTIONS)]
    const chosen = options.find((o) => o.getAttribute('aria-selected') === 'true') ?? options[0]
    ;(chosen ?? el).focus({ preventScroll: true })
    chosen?.scrollIntoView?.({ block: 'nearest' })
  }, [open, place, box])

  if (!mounted) {
    return <CollectingContext.Provider value>{children}</CollectingContext.Provider>
  }

  const keys = (event: KeyboardEvent<HTMLDivElement>) => {
    onKeyDown?.(event)
    if (event.defaultPrevented || !open) return
    const options = [...(box.current?.querySelectorAll<HTMLElement>(OPTIONS) ?? [])]
    const current = options.indexOf(document.activeElement as HTMLElement)
    if (event.key === 'Tab') return event.preventDefault()
    if (event.key === 'Enter' || event.key === ' ') {
      const at = options[current]?.dataset.value
      event.preventDefault()
      if (at !== undefined) {
        if (at !== value) choose(at)
        close()
      }
      return
    }
    const next = move(event, options)
    if (next === null) return
    event.preventDefault()
    next?.focus()
    next?.scrollIntoView?.({ block: 'nearest' })
  }

  const where: CSSProperties = place
    ? ({
        position: 'fixed',
        left: place.left,
        top: place.top,
        '--select-available-height': `${place.room}px`,
        '--select-trigger-width': `${place.triggerWidth}px`,
      } as CSSProperties)
    : UNPLACED

  return createPortal(
    <div ref={portal} data-slot="select-portal">
      {/* Takes every press outside the list: it closes the list and reaches nothing under it. */}
      <div data-slot="select-backdrop" className="fixed inset-0 z-50" onPointerDown={(e) => (e.preventDefault(), close())} />
      <div
        ref={box}
        id={contentId}
        role="listbox"
        tabIndex={-1}
        data-slot="select-content"
        data-state={openState(open)}
        data-side={place?.side ?? 'bottom'}
        className={cn(
          'z-50 flex max-h-[min(400px,var(--select-available-height))] data-[state=closed]:pointer-events-none w-max max-w-[calc(100vw-1rem)] min-w-[max(8rem,var(--select-trigger-width))] flex-col overflow-hidden rounded-md border bg-popover text-popover-foreground shadow-md outline-none',
          className,
        )}
        style={{ ...where, ...style }}
        onKeyDown={keys}
        {...props}
      >
        <div data-slot="select-viewport" role="presentation" className="min-h-0 flex-1 overflow-y-auto p-1">
          {children}
        </div>
      </div>
    </div>,
    document.body,
  )
}

export function SelectItem({
  className,
  children,
  value,
  disabled = false,
  onClick,
  onPointerMove,
  onPointerLeave,
  ...props
}: ComponentProps<'div'> & { value: string; disabled?: boolean }) {
  const { value: current, choose, close, register, open } = useSelect('SelectItem')
  const collecting = useContext(CollectingContext)
  const text = textOf(children)
  useLayoutEffect(() => register(value, { label: children, text, disabled }), [register, value, children, text, disabled])
  const textId = useId()
  const [lit, setLit] = useState(false)
  if (collecting) return null
  const selected = value === current
  return (
    <div
      role="option"
      aria-selected={selected}
      aria-labelledby={textId}
      aria-disabled={disabled || undefined}
      tabIndex={disabled ? undefined : -1}
      data-value={value}
      data-state={selected ? 'checked' : 'unchecked'}
      data-disabled={disabled ? '' : undefined}
      data-highlighted={lit ? '' : undefined}
      data-slot="select-item"
      className={cn(
        'relative flex w-full cursor-default items-center gap-2 rounded-sm py-1.5 pr-8 pl-2 text-sm outline-hidden select-none',
        'focus:bg-accent focus:text-accent-foreground',
        'data-[disabled]:pointer-events-none data-[disabled]:opacity-50',
        "[&_svg]:pointer-events-none [&_svg]:shrink-0 [&_svg:not([class*='size-'])]:size-4",
        className,
      )}
      onFocus={() => setLit(true)}
      onBlur={() => setLit(false)}
      {...props}
      onClick={(event) => {
        onClick?.(event)
        if (disabled || event.defaultPrevented) return
        if (!selected) choose(value)
        close()
      }}
      onPointerMove={(event) => {
        onPointerMove?.(event)
        // The pointer and the keyboard share one highlight: the focused item.
        // A closing list takes the focus from nobody: it went back to the trigger.
        if (open && !disabled && !event.defaultPrevented && event.pointerType === 'mouse') event.currentTarget.focus({ preventScroll: true })
      }}
      onPointerLeave={(event) => {
        onPointerLeave?.(event)
        if (open && !event.defaultPrevented && event.pointerType === 'mouse') {
          event.currentTarget.closest<HTMLElement>('[role="listbox"]')?.focus({ preventScroll: true })
        }
      }}
    >
      <span className="absolute right-2 flex size-3.5 items-center justify-center">
        {selected && <CheckIcon aria-hidden="true" className="size-4" />}
      </span>
      <span id={textId}>{children}</span>
    </div>
  )
}
