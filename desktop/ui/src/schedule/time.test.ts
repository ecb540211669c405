import { describe, expect, it } from 'vitest'
import { formatTime, parseTime, stepTime } from './time'

describe('parseTime', () => {
  it.each([
    // typed, 24-hour display, current hour, result
    ['930', true, undefined, '09:30'],
    ['1730', true, undefined, '17:30'],
    ['0000', true, undefined, '00:00'],
    ['2400', true, undefined, undefined],
    ['960', true, undefined, undefined],
    ['24:00', true, undefined, undefined],
    ['9:60', true, undefined, undefined],
    ['9', true, undefined, undefined],
    ['17', true, undefined, undefined],
    ['9:5', true, undefined, undefined],
    ['5 : 30', true, undefined, undefined],
    ['noon', true, undefined, undefined],
    ['', true, undefined, undefined],
    ['9pm', true, undefined, '21:00'],
    ['9 PM', true, undefined, '21:00'],
    ['12am', true, undefined, '00:00'],
    ['12pm', true, undefined, '12:00'],
    ['0am', true, undefined, undefined],
    ['13pm', true, undefined, undefined],
    ['13:00 pm', true, undefined, '23:00'],
    ['13:00 am', true, undefined, '13:00'],
    ['5:30PM', true, undefined, '17:30'],
    ['  5:30   pm ', true, undefined, '17:30'],
    ['12:30 am', false, 14, '00:30'],
    // The 12-hour display keeps the half of the day of the stored time.
    ['3:15', false, 14, '15:15'],
    ['12:30', false, 9, '00:30'],
    ['12:30', false, 14, '12:30'],
    ['12:30 pm', false, 9, '12:30'],
    ['12:30 pm', false, 14, '12:30'],
    ['3:15', false, undefined, '03:15'],
    ['3:15', true, 14, '03:15'],
    ['15:15', false, 9, '15:15'],
  ] as const)('%j (24h %s, now %s) gives %s', (typed, use24h, hour, want) => {
    expect(parseTime(typed, use24h, hour)).toBe(want)
  })
})

describe('formatTime', () => {
  it.each([
    ['00:05', true, '00:05'],
    ['17:30', true, '17:30'],
    ['00:05', false, '12:05 am'],
    ['12:00', false, '12:00 pm'],
    ['17:30', false, '5:30 pm'],
    ['09:00', false, '9:00 am'],
    ['23:59', false, '11:59 pm'],
  ] as const)('%s (24h %s) shows %s', (value, use24h, want) => {
    expect(formatTime(value, use24h)).toBe(want)
  })
})

describe('stepTime', () => {
  it.each([
    ['23:50', 15, '00:05'],
    ['00:10', -60, '23:10'],
    ['00:00', -15, '23:45'],
    ['09:00', 60, '10:00'],
  ] as const)('%s by %d gives %s', (value, step, want) => {
    expect(stepTime(value, step)).toBe(want)
  })
})
