import { cn } from '@/lib/cn'
import { type ToggleProps, useToggle } from './toggle'

export function Switch({ className, ...props }: ToggleProps) {
  const { state, props: toggle } = useToggle('switch', props)
  return (
    <button
      data-slot="switch"
      className={cn(
        'peer inline-flex h-[1.15rem] w-8 shrink-0 cursor-pointer items-center rounded-full border border-switch-off-border shadow-xs outline-none transition-all',
        'data-[state=unchecked]:bg-switch-off data-[state=checked]:bg-accent-cyan',
        'focus-visible:ring-[3px] focus-visible:ring-ring/50',
        'disabled:cursor-not-allowed disabled:opacity-50',
        className,
      )}
      {...toggle}
    >
      <span
        data-slot="switch-thumb"
        data-state={state}
        className="pointer-events-none block size-4 rounded-full bg-white ring-0 transition-transform data-[state=checked]:translate-x-[calc(100%-2px)] data-[state=unchecked]:translate-x-0"
      />
    </button>
  )
}
