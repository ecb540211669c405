import { type CSSProperties, type RefObject, useEffect, useLayoutEffect, useRef, useState } from 'react'

/*
 * The open layers that answer Escape and presses outside (dialogs, select
 * lists), newest last. Only the newest answers: a press outside an open
 * select inside a dialog closes the list and leaves the dialog open.
 * Tooltips and menus are not layers: they mark the Escape they take
 * (preventDefault) and every layer leaves a marked Escape alone.
 */
const open: object[] = []

/** Keeps `token` on the stack while `active`; returns whether it is the newest layer. */
export function useLayer(active: boolean): () => boolean {
  const token = useRef({}).current
  useLayoutEffect(() => {
    if (!active) return
    open.push(token)
    return () => {
      open.splice(open.indexOf(token), 1)
    }
  }, [active, token])
  return () => open.at(-1) === token
}

/**
 * Calls `onOutside` for a primary press that lands neither in `inside` nor in
 * anything rendered under it in the component tree (a list or menu it opens
 * in a portal counts as inside), while `active` and the newest layer.
 * `pressedInside` goes on the element's onPointerDownCapture: React carries
 * that capture through portals, the document never sees one.
 */
export function useOutsidePress(
  active: boolean,
  isTop: () => boolean,
  inside: RefObject<HTMLElement | null>,
  onOutside: (event: PointerEvent) => void,
): () => void {
  const pressedIn = useRef(false)
  const latest = useRef({ isTop, onOutside })
  latest.current = { isTop, onOutside }
  useEffect(() => {
    if (!active) return
    const onPointer = (event: PointerEvent) => {
      const within = pressedIn.current || (event.target instanceof Node && inside.current?.contains(event.target))
      pressedIn.current = false
      if (!within && latest.current.isTop()) latest.current.onOutside(event)
    }
    // Every press starts outside, in case one inside never reached the document.
    const reset = () => (pressedIn.current = false)
    window.addEventListener('pointerdown', reset, true)
    // Attached one task later, so the press that opened the layer does not close it.
    const timer = setTimeout(() => document.addEventListener('pointerdown', onPointer))
    return () => {
      clearTimeout(timer)
      window.removeEventListener('pointerdown', reset, true)
      document.removeEventListener('pointerdown', onPointer)
    }
  }, [active, inside])
  return () => {
    pressedIn.current = true
  }
}

/** Calls `onEscape` for an Escape nobody else took, while `active` and the newest layer. */
export function useEscape(active: boolean, isTop: () => boolean, onEscape: (event: KeyboardEvent) => void): void {
  const latest = useRef({ isTop, onEscape })
  latest.current = { isTop, onEscape }
  useEffect(() => {
    if (!active) return
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape' && !event.defaultPrevented && latest.current.isTop()) latest.current.onEscape(event)
    }
    document.addEventListener('keydown', onKey)
    return () => document.removeEventListener('keydown', onKey)
  }, [active])
}

const hiddenCount = new Map<Element, number>()

/**
 * Hides every other top-level part of the page from assistive technology
 * while a modal layer inside `keep` is open; nested layers count, so the
 * page comes back when the last one closes. Live regions stay heard.
 */
export function useHideOthers(active: boolean, keep: RefObject<HTMLElement | null>): void {
  useLayoutEffect(() => {
    const own = keep.current
    if (!active || !own) return
    const hidden: Element[] = []
    for (const el of document.body.children) {
      if (el.contains(own) || el.matches('script,[aria-live]')) continue
      const count = hiddenCount.get(el) ?? 0
      if (count === 0 && el.getAttribute('aria-hidden') === 'true') continue
      hiddenCount.set(el, count + 1)
      if (count === 0) el.setAttribute('aria-hidden', 'true')
      hidden.push(el)
    }
    return () => {
      for (const el of hidden) {
        const count = (hiddenCount.get(el) ?? 1) - 1
        if (count > 0) hiddenCount.set(el, count)
        else {
          hiddenCount.delete(el)
          el.removeAttribute('aria-hidden')
        }
      }
    }
  }, [active, keep])
}

let locks = 0
let lockedOverflow = ''

/** Stops the page behind from scrolling while any modal layer is open. */
export function useScrollLock(active: boolean): void {
  useLayoutEffect(() => {
    if (!active) return
    if (locks++ === 0) {
      lockedOverflow = document.body.style.overflow
      document.body.style.overflow = 'hidden'
    }
    return () => {
      if (--locks === 0) document.body.style.overflow = lockedOverflow
    }
  }, [active])
}

/**
 * Keeps a closing part mounted until its exit animation ends (the kit's
 * motion rules run one on `data-state="closed"`). Gives whether to render
 * and the ref of the element whose animation counts.
 */
export function usePresence<T extends HTMLElement>(open: boolean) {
  const [shown, setShown] = useState(open)
  const ref = useRef<T>(null)
  if (open && !shown) setShown(true)
  useLayoutEffect(() => {
    if (open || !shown) return
    const el = ref.current
    const name = el ? getComputedStyle(el).animationName : ''
    if (!el || !name || name === 'none') return setShown(false)
    const done = (event: AnimationEvent) => event.target === el && setShown(false)
    el.addEventListener('animationend', done)
    el.addEventListener('animationcancel', done)
    return () => {
      el.removeEventListener('animationend', done)
      el.removeEventListener('animationcancel', done)
    }
  }, [open, shown])
  return [open || shown, ref] as const
}

const TABBABLE = 'a[href],button,input,select,textarea,summary,[tabindex],[contenteditable="true"]'

/** The elements inside `root` that Tab stops at, in order. */
export function tabbables(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(TABBABLE)].filter((el) => {
    if (el.tabIndex < 0 || (el as HTMLButtonElement).disabled || (el as HTMLInputElement).type === 'hidden') return false
    for (let at: HTMLElement | null = el; at && at !== root; at = at.parentElement) {
      if (at.hidden || at.inert) return false
      const style = getComputedStyle(at)
      if (style.display === 'none' || style.visibility === 'hidden') return false
    }
    return true
  })
}

/**
 * Where floating content waits to be measured before it is placed: unseen
 * and untouchable, but not `visibility: hidden`, which under reduced motion
 * still holds for the first moment after it is placed (every property
 * then transitions for a moment) and so refuses the focus the content
 * takes when it opens.
 */
export const UNPLACED: CSSProperties = { position: 'fixed', left: 0, top: 0, opacity: 0, pointerEvents: 'none' }
