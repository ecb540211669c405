import { type Context, type ReactNode, useCallback, useContext, useInsertionEffect, useRef, useState } from 'react'

/**
 * A value the caller may own (`value` given) or leave to the component
 * (`initial` then the component's own state). `change` tells the caller
 * either way, so an owned value only moves when the caller moves it.
 */
export function useControllable<T>(value: T | undefined, initial: T, onChange?: (next: T) => void) {
  const [own, setOwn] = useState(initial)
  const owned = value !== undefined
  const current = owned ? value : own
  // The setter keeps one identity, so the parts and listeners built on it
  // stay put, and reads the latest value and listener when it is called.
  const latest = useRef({ owned, current, onChange })
  // Refreshed before any layout effect, so even a part's own layout effect sees this render.
  useInsertionEffect(() => {
    latest.current = { owned, current, onChange }
  })
  const change = useCallback((next: T) => {
    const at = latest.current
    if (next === at.current) return
    // An own value moves at once, so a second change in the same event is
    // judged against the first; an owned one waits for its caller.
    if (!at.owned) {
      setOwn(next)
      at.current = next
    }
    at.onChange?.(next)
  }, [])
  return [current, change] as const
}

export const openState = (open: boolean) => (open ? 'open' : 'closed')

/** The state a compound component's root shares with its parts; a part used outside its root is a caller's fault. */
export function usePart<T>(context: Context<T | null>, part: string, root: string): T {
  const shared = useContext(context)
  if (!shared) throw new Error(`${part} must be inside a ${root}`)
  return shared
}

/** The root of a part that opens: open as its caller says (`open`) or on its own from `defaultOpen`. */
export type OpenProps = {
  open?: boolean
  defaultOpen?: boolean
  onOpenChange?: (open: boolean) => void
  /** Kept for callers: dialogs here are always modal, menus never. */
  modal?: boolean
  children?: ReactNode
}
