import { useEffect, useRef, useState } from 'react'
import { cn } from '@/lib/cn'
import { Tooltip, TooltipContent, TooltipTrigger } from '@/ui'
import { DAY_KEYS, DAY_LETTERS, DAY_NAMES, toggleDay } from './blocks'

export interface DayPickerProps {
  value: readonly string[]
  onChange: (days: string[]) => void
  compact?: boolean
  /** Classes of a switched-on pill: the block's fill and letter colour. */
  onClassName: string
  /** Pressing and sweeping across pills switches them all; only with a fine pointer. */
  dragSelect?: boolean
}

function finePointer(): boolean {
  try {
    return window.matchMedia('(pointer: fine)').matches
  } catch {
    return false
  }
}

export function DayPicker({ value, onChange, compact = false, onClassName, dragSelect = true }: DayPickerProps) {
  const [fine] = useState(finePointer)
  const sweeping = dragSelect && fine
  const mode = useRef<'add' | 'remove' | null>(null)
  // Several pills can change before the next draw; each change starts from the last.
  const current = useRef(value)
  current.current = value

  useEffect(() => {
    if (!sweeping) return
    const end = () => {
      mode.current = null
    }
    window.addEventListener('mouseup', end)
    return () => window.removeEventListener('mouseup', end)
  }, [sweeping])

  const apply = (day: string, on: boolean) => {
    if (current.current.includes(day) === on) return
    const next = toggleDay(current.current, day, on)
    current.current = next
    onChange(next)
  }

  return (
    <div className="flex flex-wrap gap-1" role="group" aria-label="days">
      {DAY_KEYS.map((day) => {
        const on = value.includes(day)
        return (
          <Tooltip key={day}>
            <TooltipTrigger asChild>
              <button
                type="button"
                aria-label={DAY_NAMES[day]}
                aria-pressed={on}
                data-day={day}
                className={cn(
                  'flex cursor-pointer items-center justify-center rounded-full font-medium select-none',
                  compact ? 'size-7 text-[10px]' : 'size-8 text-xs',
                  on ? onClassName : 'bg-card-sunken text-muted-foreground hover:bg-accent',
                )}
                onMouseDown={(e) => {
                  if (!sweeping || e.button !== 0) return
                  e.preventDefault()
                  const start = current.current.includes(day) ? 'remove' : 'add'
                  mode.current = start
                  apply(day, start === 'add')
                }}
                onMouseEnter={() => {
                  if (sweeping && mode.current) apply(day, mode.current === 'add')
                }}
                onClick={(e) => {
                  // A key press on the pill (no pointer) always toggles it.
                  if (!sweeping || e.detail === 0) apply(day, !current.current.includes(day))
                }}
              >
                {DAY_LETTERS[day]}
              </button>
            </TooltipTrigger>
            <TooltipContent>{DAY_NAMES[day]}</TooltipContent>
          </Tooltip>
        )
      })}
    </div>
  )
}
