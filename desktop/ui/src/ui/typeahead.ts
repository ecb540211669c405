import { useEffect, useRef } from 'react'

const TYPEAHEAD_RESET_MS = 1000

/** Whether a key press is a letter typed to jump to an item, not a command. */
export const typesAhead = (event: { key: string; ctrlKey: boolean; altKey: boolean; metaKey: boolean }) =>
  event.key.length === 1 && event.key !== ' ' && !event.ctrlKey && !event.altKey && !event.metaKey

/**
 * Finds the item the keys typed so far name, among `texts`, from the one
 * after `current`: one letter, pressed once or again and again, walks
 * through the items starting with it; a word typed quickly goes to the
 * first item starting with it. Gives the item's index, or -1.
 */
export function useTypeahead() {
  const typed = useRef('')
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined)
  useEffect(() => () => clearTimeout(timer.current), [])
  return (key: string, texts: readonly string[], current: number) => {
    clearTimeout(timer.current)
    timer.current = setTimeout(() => (typed.current = ''), TYPEAHEAD_RESET_MS)
    typed.current += key
    const single = [...typed.current].every((c) => c === key)
    const search = (single ? key : typed.current).toLowerCase()
    const order = texts.map((_, i) => i)
    const after = [...order.slice(current + 1), ...order.slice(0, current + 1)]
    const start = single || current < 0 ? after : [current, ...after]
    return start.find((i) => texts[i].trim().toLowerCase().startsWith(search)) ?? -1
  }
}

type ListKey = { key: string; ctrlKey: boolean; altKey: boolean; metaKey: boolean }

/**
 * Moves through a vertical list of `items` as menus and select lists do:
 * arrows one step (stopping at the ends), Home/PageUp and End/PageDown to the
 * ends, letters by typeahead. Gives the item to focus (undefined: none fits),
 * or null for a key that is not the list's.
 */
export function useListKeys() {
  const find = useTypeahead()
  return (event: ListKey, items: HTMLElement[]): HTMLElement | undefined | null => {
    const current = items.indexOf(document.activeElement as HTMLElement)
    if (event.key === 'ArrowDown') return current < 0 ? items[0] : items[Math.min(current + 1, items.length - 1)]
    if (event.key === 'ArrowUp') return current < 0 ? items.at(-1) : items[Math.max(current - 1, 0)]
    if (event.key === 'Home' || event.key === 'PageUp') return items[0]
    if (event.key === 'End' || event.key === 'PageDown') return items.at(-1)
    if (typesAhead(event)) return items[find(event.key, items.map((el) => el.textContent ?? ''), current)]
    return null
  }
}
