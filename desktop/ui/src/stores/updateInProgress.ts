// `started_at` of logs/update_in_progress.json, read the same way in every
// engine: Date.parse handles "2026-12-21 06:44:39.123456" (a blank, six
// fraction digits, no zone) differently from one browser engine to the next.

import { isPlainObject } from '../model/orderedJson'

export const UPDATE_QUIET_MS = 600_000

const DATE_TIME =
  /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d+))?)?(Z|[+-]\d{2}(?::?\d{2})?)?$/i

function daysIn(year: number, month: number): number {
  return new Date(Date.UTC(year, month, 0)).getUTCDate()
}

/**
 * Milliseconds since 1970 of a date and time whose first blank has become
 * "T": "YYYY-MM-DDTHH:MM[:SS[.fraction]]" with an optional zone ("Z",
 * "+HH", "+HH:MM", "+HHMM"); without a zone it is local time. Undefined for
 * any other text or an impossible date.
 */
export function parseDateTime(text: string): number | undefined {
  const m = DATE_TIME.exec(text.replace(' ', 'T'))
  if (!m) return undefined
  const [, y, mo, d, h, mi, s, frac, zone] = m
  const year = Number(y)
  const month = Number(mo)
  const day = Number(d)
  const hour = Number(h)
  const minute = Number(mi)
  const second = s === undefined ? 0 : Number(s)
  const ms = frac === undefined ? 0 : Math.floor(Number(`0.${frac}`) * 1000)
  if (month < 1 || month > 12 || day < 1 || day > daysIn(year, month)) return undefined
  if (hour > 23 || minute > 59 || second > 59) return undefined
  if (zone === undefined) {
    const local = new Date(year, month - 1, day, hour, minute, second, ms)
    // Years 0-99 would otherwise be taken as 1900-1999.
    local.setFullYear(year)
    return local.getTime()
  }
  let utc = Date.UTC(year, month - 1, day, hour, minute, second, ms)
  const early = new Date(utc)
  early.setUTCFullYear(year)
  utc = early.getTime()
  if (zone.toUpperCase() === 'Z') return utc
  const sign = zone[0] === '-' ? -1 : 1
  const digits = zone.slice(1).replace(':', '')
  const oh = Number(digits.slice(0, 2))
  const om = digits.length > 2 ? Number(digits.slice(2, 4)) : 0
  if (oh > 23 || om > 59) return undefined
  return utc - sign * (oh * 60 + om) * 60_000
}

/** True while the update the file describes began less than ten minutes ago (and not in the future). */
export function updateInProgress(doc: unknown, now: number): boolean {
  if (!isPlainObject(doc) || typeof doc.started_at !== 'string') return false
  const started = parseDateTime(doc.started_at)
  if (started === undefined) return false
  const age = now - started
  return age >= 0 && age < UPDATE_QUIET_MS
}
