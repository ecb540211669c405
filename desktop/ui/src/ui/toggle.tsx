import type { ComponentProps, MouseEvent } from 'react'
import { useControllable } from './controllable'

export type ToggleProps = Omit<ComponentProps<'button'>, 'value' | 'onChange'> & {
  checked?: boolean
  defaultChecked?: boolean
  onCheckedChange?: (checked: boolean) => void
  value?: string
}

/**
 * A button that is a two-state control (`role` checkbox or switch):
 * `aria-checked` and `data-state` follow the state, a click flips it, and a
 * caller that passes `checked` owns it.
 */
export function useToggle(
  role: 'checkbox' | 'switch',
  { checked, defaultChecked = false, onCheckedChange, onClick, disabled, value = 'on', ...rest }: ToggleProps,
) {
  const [on, setOn] = useControllable(checked, defaultChecked, onCheckedChange)
  const state = on ? 'checked' : 'unchecked'
  const props = {
    
    type: 'button' as const,
    role,
    'aria-checked': on,
    'data-state': state,
    'data-disabled': disabled ? '' : undefined,
    disabled,
    value,
    ...rest,
    onClick: (event: MouseEvent<HTMLButtonElement>) => {
      onClick?.(event)
      if (!event.defaultPrevented) setOn(!on)
    },
  }
  return { on, state, props }
}
