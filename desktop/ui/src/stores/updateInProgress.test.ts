import { describe, expect, it } from 'vitest'
import { parseDateTime, updateInProgress } from './updateInProgress'

const pad = (n: number, w = 2) => String(n).padStart(w, '0')
/** The local wall-clock text of an instant, with the given separator between date and time. */
function localText(ms: number, sep: string, fraction = ''): string {
  const d = new Date(ms)
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}${sep}${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}${fraction}`
}

const NOW = new Date(2026, 11, 21, 8, 30, 0).getTime()
const MIN = 60_000

describe('updateInProgress', () => {
  it.each([
    { what: 'five minutes ago, with a blank', started: localText(NOW - 5 * MIN, ' '), want: true },
    { what: 'five minutes ago, with a T', started: localText(NOW - 5 * MIN, 'T'), want: true },
    { what: 'five minutes ago, six fraction digits', started: localText(NOW - 5 * MIN, ' ', '.123456'), want: true },
    { what: 'just now', started: localText(NOW, ' '), want: true },
    { what: 'nine minutes 59 seconds ago', started: localText(NOW - 10 * MIN + 1000, ' '), want: true },
    { what: 'exactly ten minutes ago', started: localText(NOW - 10 * MIN, ' '), want: false },
    { what: 'eleven minutes ago', started: localText(NOW - 11 * MIN, ' '), want: false },
    { what: 'in the future', started: localText(NOW + MIN, ' '), want: false },
    { what: 'unparsable', started: 'yesterday at noon', want: false },
    { what: 'an impossible date', started: '2026-02-30 08:28:00', want: false },
    { what: 'a blank before the date', started: ` ${localText(NOW - MIN, 'T')}`, want: false },
    { what: 'not text', started: 1766305800, want: false },
  ])('$what', ({ started, want }) => {
    expect(updateInProgress({ started_at: started }, NOW)).toBe(want)
  })

  it.each([null, [], 'x', {}])('a document %j holds no update', (doc) => {
    expect(updateInProgress(doc, NOW)).toBe(false)
  })
})

describe('parseDateTime', () => {
  it.each([
    { text: '2026-12-21T08:30:00Z', want: Date.UTC(2026, 11, 21, 8, 30) },
    { text: '2026-12-21 08:30:00.5+02:00', want: Date.UTC(2026, 11, 21, 6, 30, 0, 500) },
    { text: '2026-12-21T08:30-0130', want: Date.UTC(2026, 11, 21, 10, 0) },
    { text: '2026-12-21T08:30', want: new Date(2026, 11, 21, 8, 30).getTime() },
    { text: '2024-02-29 23:59:59', want: new Date(2024, 1, 29, 23, 59, 59).getTime() },
    { text: '2026-12-21', want: undefined },
    { text: '2026-13-01 00:00', want: undefined },
    { text: '2026-12-21 24:00', want: undefined },
    { text: '2026-12-21  08:30', want: undefined },
    { text: '21.12.2026 08:30', want: undefined },
  ])('$text', ({ text, want }) => {
    expect(parseDateTime(text)).toBe(want)
  })
})
