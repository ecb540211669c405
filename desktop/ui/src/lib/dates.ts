// The two date texts of the page, in English, from the browser's own Intl.

const MINUTES_IN_DAY = 1440
const MINUTES_IN_MONTH = 43200

function plural(count: number, one: string, other: string): string {
  return count === 1 ? one : other.replace('#', String(count))
}

/** Months between two instants, counting whole calendar months. */
function monthsBetween(earlier: Date, later: Date): number {
  let months = (later.getFullYear() - earlier.getFullYear()) * 12 + later.getMonth() - earlier.getMonth()
  const shifted = new Date(earlier)
  shifted.setMonth(earlier.getMonth() + months)
  if (shifted > later) months -= 1
  return Math.max(0, months)
}

function distance(earlier: Date, later: Date): string {
  const seconds = Math.trunc((later.getTime() - earlier.getTime()) / 1000)
  const zoneShift = (later.getTimezoneOffset() - earlier.getTimezoneOffset()) * 60
  const minutes = Math.round((seconds + zoneShift) / 60)
  if (minutes < 1) return 'less than a minute'
  if (minutes < 45) return plural(minutes, '1 minute', '# minutes')
  if (minutes < 90) return 'about 1 hour'
  if (minutes < MINUTES_IN_DAY) return plural(Math.round(minutes / 60), 'about 1 hour', 'about # hours')
  if (minutes < 2520) return '1 day'
  if (minutes < MINUTES_IN_MONTH) return plural(Math.round(minutes / MINUTES_IN_DAY), '1 day', '# days')
  if (minutes < MINUTES_IN_MONTH * 2) return plural(Math.round(minutes / MINUTES_IN_MONTH), 'about 1 month', 'about # months')
  const months = monthsBetween(earlier, later)
  if (months < 12) return plural(Math.round(minutes / MINUTES_IN_MONTH), '1 month', '# months')
  const years = Math.trunc(months / 12)
  const rest = months % 12
  if (rest < 3) return plural(years, 'about 1 year', 'about # years')
  if (rest < 9) return plural(years, 'over 1 year', 'over # years')
  return plural(years + 1, 'almost 1 year', 'almost # years')
}

/** The time from `then` to `now` in words: "5 minutes ago", "in about 1 hour". */
export function timeAgo(then: number | Date, now: number | Date = Date.now()): string {
  const a = new Date(then)
  const b = new Date(now)
  return a.getTime() > b.getTime() ? `in ${distance(b, a)}` : `${distance(a, b)} ago`
}

// Made when first needed: the first date format of a page loads the
// engine's locale data, which the first screen has no use for.
let stamp: Intl.DateTimeFormat | undefined

/** A local time as "Mon 3 Feb, 14:05:09". */
export function launchStamp(when: number | Date): string {
  stamp ??= new Intl.DateTimeFormat('en-US', {
    weekday: 'short',
    day: 'numeric',
    month: 'short',
    hour: '2-digit',
    minute: '2-digit',
    second: '2-digit',
    hourCycle: 'h23',
  })
  const part: Partial<Record<Intl.DateTimeFormatPartTypes, string>> = {}
  for (const p of stamp.formatToParts(new Date(when))) part[p.type] = p.value
  return `${part.weekday} ${part.day} ${part.month}, ${part.hour}:${part.minute}:${part.second}`
}
