import { CheckIcon } from 'lucide-react'
import type { KeyboardEvent } from 'react'
import { cn } from '@/lib/cn'
import { type ToggleProps, useToggle } from './toggle'

export function Checkbox({ className, onKeyDown, ...props }: ToggleProps) {
  const { on, state, props: toggle } = useToggle('checkbox', props)
  return (
    <button
      data-slot="checkbox"
      className={cn(
        'peer size-4 shrink-0 cursor-pointer rounded-sm border border-checkbox-border bg-checkbox outline-none',
        'data-[state=checked]:border-accent-cyan data-[state=checked]:bg-accent-cyan data-[state=checked]:text-primary-foreground',
        'focus-visible:ring-2 focus-visible:ring-ring focus-visible:ring-offset-2 focus-visible:ring-offset-background',
        'disabled:cursor-not-allowed disabled:opacity-50',
        className,
      )}
      {...toggle}
      onKeyDown={(event: KeyboardEvent<HTMLButtonElement>) => {
        onKeyDown?.(event)
        // A checkbox flips with Space only; Enter belongs to the form or dialog around it.
        if (event.key === 'Enter') event.preventDefault()
      }}
    >
      {on && (
        <span data-slot="checkbox-indicator" data-state={state} className="flex items-center justify-center text-current">
          <CheckIcon aria-hidden="true" className="size-3" />
        </span>
      )}
    </button>
  )
}
