import type { KeyboardEvent } from 'react'

const STEP: Record<string, number> = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 }

/**
 * The props of the radios of a group that is one Tab stop: the chosen radio
 * holds the stop (the first one while none is chosen), and the arrow keys
 * move the focus and the choice to the next or the previous radio, round
 * the ends. The radios are the group's `[role="radio"]` elements, in the
 * order of `values`.
 */
export function radioItems<T>(values: readonly T[], chosen: T, choose: (value: T) => void) {
  const stop = Math.max(0, values.indexOf(chosen))
  return (value: T) => {
    const at = values.indexOf(value)
    return {
      role: 'radio' as const,
      'aria-checked': value === chosen,
      tabIndex: at === stop ? 0 : -1,
      onKeyDown: (event: KeyboardEvent<HTMLElement>) => {
        const step = STEP[event.key]
        if (step === undefined || values.length === 0) return
        event.preventDefault()
        const next = (at + step + values.length) % values.length
        const group = event.currentTarget.closest('[role="radiogroup"]')
        group?.querySelectorAll<HTMLElement>('[role="radio"]')[next]?.focus()
        choose(values[next])
      },
    }
  }
}
