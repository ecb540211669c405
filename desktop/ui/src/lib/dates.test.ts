import { describe, expect, it } from 'vitest'
import { launchStamp, timeAgo } from './dates'

const now = new Date(2026, 5, 15, 12, 0, 0).getTime()
const s = 1000
const m = 60 * s
const h = 60 * m
const d = 24 * h

describe('timeAgo', () => {
  it.each([
    [0, 'less than a minute ago'],
    [29 * s, 'less than a minute ago'],
    [30 * s, '1 minute ago'],
    [89 * s, '1 minute ago'],
    [5 * m, '5 minutes ago'],
    [44 * m + 29 * s, '44 minutes ago'],
    [45 * m, 'about 1 hour ago'],
    [89 * m, 'about 1 hour ago'],
    [90 * m, 'about 2 hours ago'],
    [23 * h + 59 * m, 'about 24 hours ago'],
    [24 * h, '1 day ago'],
    [42 * h, '2 days ago'],
    [29 * d, '29 days ago'],
    [30 * d, 'about 1 month ago'],
    [59 * d, 'about 2 months ago'],
    [61 * d, '2 months ago'],
    [400 * d, 'about 1 year ago'],
    [500 * d, 'over 1 year ago'],
    [700 * d, 'almost 2 years ago'],
  ])('%d ms before now reads "%s"', (before, want) => {
    expect(timeAgo(now - before, now)).toBe(want)
  })

  it('says "in" for a time after now', () => {
    expect(timeAgo(now + 5 * m, now)).toBe('in 5 minutes')
  })
})

describe('launchStamp', () => {
  it.each([
    [new Date(2026, 1, 3, 14, 5, 9), 'Tue 3 Feb, 14:05:09'],
    [new Date(2026, 11, 27, 0, 0, 0), 'Sun 27 Dec, 00:00:00'],
    [new Date(2026, 6, 31, 23, 59, 59), 'Fri 31 Jul, 23:59:59'],
  ])('%s reads "%s"', (when, want) => {
    expect(launchStamp(when)).toBe(want)
  })
})
