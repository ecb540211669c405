// Times of day as the schedule stores them (HH:MM, 24-hour) and as the user
// types and reads them.

const pad = (n: number) => String(n).padStart(2, '0')

function hhmm(hour: number, minute: number): string | undefined {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59) return undefined
  return `${pad(hour)}:${pad(minute)}`
}

/**
 * The time a typed text means, or undefined. With the 12-hour display and no
 * am/pm, a bare 1-12 hour keeps the half of the day of `currentHour`.
 */
export function parseTime(text: string, use24h: boolean, currentHour?: number): string | undefined {
  const t = text.trim().toLowerCase().replace(/\s+/g, ' ')
  let m = /^(\d{1,2}):(\d{2}) ?(am|pm)?$/.exec(t)
  if (m) {
    let hour = Number(m[1])
    const minute = Number(m[2])
    const suffix = m[3]
    if (minute > 59) return undefined
    if (suffix === 'pm' && hour !== 12) hour = Math.min(hour + 12, 23)
    else if (suffix === 'am' && hour === 12) hour = 0
    else if (!suffix && !use24h && hour >= 1 && hour <= 12 && currentHour !== undefined) {
      if (currentHour >= 12 && hour !== 12) hour += 12
      else if (currentHour < 12 && hour === 12) hour = 0
    }
    return hhmm(hour, minute)
  }
  m = /^(\d{1,2}) ?(am|pm)$/.exec(t)
  if (m) {
    let hour = Number(m[1])
    if (hour < 1 || hour > 12) return undefined
    if (m[2] === 'pm' && hour !== 12) hour += 12
    else if (m[2] === 'am' && hour === 12) hour = 0
    return hhmm(hour, 0)
  }
  m = /^(\d{1,2})(\d{2})$/.exec(t)
  if (m) return hhmm(Number(m[1]), Number(m[2]))
  return undefined
}

/** "17:30" as shown: unchanged in the 24-hour form, "5:30 pm" in the 12-hour one. */
export function formatTime(value: string, use24h: boolean): string {
  if (use24h) return value
  const [h, m] = value.split(':')
  const hour = Number(h)
  const shown = hour % 12 === 0 ? 12 : hour % 12
  return `${shown}:${m} ${hour < 12 ? 'am' : 'pm'}`
}

export function minutesOf(value: string): number {
  const [h, m] = value.split(':')
  return Number(h) * 60 + Number(m)
}

/** The stored time moved by `step` minutes, wrapping around midnight. */
export function stepTime(value: string, step: number): string {
  const day = 1440
  const total = (((minutesOf(value) + step) % day) + day) % day
  return `${pad(Math.floor(total / 60))}:${pad(total % 60)}`
}

/** Whether the user's locale reads hours on a 24-hour clock. */
export function localeUses24h(): boolean {
  try {
    const cycle = new Intl.DateTimeFormat(undefined, { hour: 'numeric' }).resolvedOptions().hourCycle
    return cycle === 'h23' || cycle === 'h24'
  } catch {
    return false
  }
}

let answer24h: boolean | undefined

/**
 * `localeUses24h`, asked when a time is first shown: asking loads the
 * engine's locale data, which the first screen has no use for.
 */
export function uses24h(): boolean {
  answer24h ??= localeUses24h()
  return answer24h
}
