import { useLayoutEffect, useRef, type RefObject } from 'react'

/** The fade never grows beyond this many pixels, however far the list scrolls. */
export const SCROLL_FADE_MAX_PX = 24

/** Fades the top of a scrolled list so content slides out under its edge. */
export function applyScrollFade(el: HTMLElement): void {
  const depth = Math.min(Math.max(el.scrollTop, 0), SCROLL_FADE_MAX_PX)
  if (depth > 0) {
    const mask = `linear-gradient(to bottom, transparent 0px, black ${depth}px)`
    el.style.setProperty('mask-image', mask)
    el.style.setProperty('-webkit-mask-image', mask)
  } else {
    el.style.removeProperty('mask-image')
    el.style.removeProperty('-webkit-mask-image')
  }
}

/** Keeps the fade of the list behind `ref` current after every render and scroll. */
export function useScrollFade(ref: RefObject<HTMLElement | null>): void {
  const drawn = useRef(false)
  useLayoutEffect(() => {
    // A list just drawn is at its top and has no fade; reading where it is
    // scrolled would lay the page out before its first frame.
    if (!drawn.current) {
      drawn.current = true
      return
    }
    const el = ref.current
    if (el) applyScrollFade(el)
  })
  useLayoutEffect(() => {
    const el = ref.current
    if (!el) return
    const onScroll = () => applyScrollFade(el)
    el.addEventListener('scroll', onScroll, { passive: true })
    return () => el.removeEventListener('scroll', onScroll)
  }, [ref])
}
