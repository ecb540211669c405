import { cn } from '@/lib/cn'
import { blockColours, DAY_KEYS, DAY_LETTERS, weekSegments, type ScheduleBlock } from './blocks'

/** The smallest bar drawn, as a share of the day, so a short window stays visible. */
const MIN_BAR_SHARE = 0.02

/** The week at a glance: one column per day, 00:00 at the top. */
export function WeekSummary({ schedules }: { schedules: readonly ScheduleBlock[] }) {
  const days = weekSegments(schedules)
  return (
    <div data-testid="week-summary" className="flex justify-between gap-1">
      {DAY_KEYS.map((day) => {
        const segments = days[day]
        const active = segments.length > 0
        const ink = active ? blockColours[segments[0].slot].ink : 'text-muted-foreground/80 dark:text-muted-foreground/50'
        return (
          <div key={day} className="flex flex-col items-center gap-1">
            <div
              data-testid={`week-summary-${day}`}
              data-active={active ? 'true' : 'false'}
              className={cn('relative h-16 w-5 overflow-hidden rounded-sm', active ? 'bg-muted/40' : 'bg-muted/20')}
            >
              {segments.map((s, i) => (
                <div
                  key={i}
                  data-testid="week-summary-bar"
                  className={cn('absolute inset-x-0', blockColours[s.slot].bar)}
                  style={{
                    top: `${(s.start / 1440) * 100}%`,
                    height: `${Math.max((s.end - s.start) / 1440, MIN_BAR_SHARE) * 100}%`,
                  }}
                />
              ))}
            </div>
            <span className={cn('text-[10px] font-medium', ink)}>{DAY_LETTERS[day]}</span>
          </div>
        )
      })}
    </div>
  )
}
