import { ChevronDownIcon, ChevronUpIcon } from 'lucide-react'
import { useRef, useState } from 'react'
import { cn } from '@/lib/cn'
import { Tooltip, TooltipContent, TooltipTrigger } from '@/ui'
import { formatTime, parseTime, stepTime, uses24h } from './time'

export interface TimeInputProps {
  /** HH:MM */
  value: string
  onChange: (value: string) => void
  compact?: boolean
  label?: string
  /** The 24-hour form; the user's locale decides by default. */
  use24h?: boolean
}

/** A time field that takes typed times in many forms and steps with arrows and chevrons. */
export function TimeInput({ value, onChange, compact = false, label = 'time', use24h = uses24h() }: TimeInputProps) {
  const [pending, setPending] = useState<string | null>(null)
  const field = useRef<HTMLInputElement>(null)
  const shown = pending ?? formatTime(value, use24h)
  const currentHour = Number(value.split(':')[0])

  const commit = () => {
    if (pending === null) return
    const parsed = parseTime(pending, use24h, Number.isFinite(currentHour) ? currentHour : undefined)
    setPending(null)
    if (parsed !== undefined) onChange(parsed)
  }
  const step = (minutes: number) => {
    const next = stepTime(value, minutes)
    onChange(next)
    setPending(document.activeElement === field.current ? formatTime(next, use24h) : null)
  }

  return (
    <div className="inline-flex items-center gap-0.5">
      <Tooltip>
        <TooltipTrigger asChild>
          <input
            ref={field}
            type="text"
            inputMode="text"
            aria-label={label}
            data-slot="input"
            data-tabular
            value={shown}
            className={cn(
              'rounded-md border border-input bg-transparent px-1 text-center text-sm tabular-nums shadow-xs outline-none select-text dark:bg-input/30',
              'focus-visible:border-ring focus-visible:ring-[3px] focus-visible:ring-ring/50',
              compact ? 'h-8' : 'h-9',
              use24h ? 'w-14' : 'w-[4.5rem]',
            )}
            onFocus={(e) => {
              const el = e.currentTarget
              setPending(el.value)
              requestAnimationFrame(() => el.select())
            }}
            onChange={(e) => setPending(e.currentTarget.value)}
            onBlur={commit}
            onKeyDown={(e) => {
              if (e.key === 'Enter') {
                e.preventDefault()
                e.currentTarget.blur()
              } else if (e.key === 'Escape') {
                // Only the field's own text is dropped; the dialog stays.
                e.preventDefault()
                e.stopPropagation()
                setPending(null)
                const el = e.currentTarget
                setTimeout(() => el.blur())
              } else if (e.key === 'ArrowUp' || e.key === 'ArrowDown') {
                e.preventDefault()
                step(e.key === 'ArrowUp' ? 60 : -60)
              }
            }}
          />
        </TooltipTrigger>
        <TooltipContent>type a time (e.g. 9:00, 5pm, 17:00) or use ↑↓ arrows</TooltipContent>
      </Tooltip>
      <div className="flex flex-col">
        <StepButton label={`${label}, 15 minutes later`} onStep={() => step(15)} icon={ChevronUpIcon} />
        <StepButton label={`${label}, 15 minutes earlier`} onStep={() => step(-15)} icon={ChevronDownIcon} />
      </div>
    </div>
  )
}

/** A chevron that steps the time without taking the focus from the field. */
function StepButton({ label, onStep, icon: Icon }: { label: string; onStep: () => void; icon: typeof ChevronUpIcon }) {
  return (
    <button
      type="button"
      tabIndex={-1}
      aria-label={label}
      className="flex h-3.5 w-4 cursor-pointer items-center justify-center rounded-xs text-muted-foreground hover:bg-accent hover:text-foreground"
      onMouseDown={(e) => e.preventDefault()}
      onClick={onStep}
    >
      <Icon aria-hidden="true" className="size-3" />
    </button>
  )
}
