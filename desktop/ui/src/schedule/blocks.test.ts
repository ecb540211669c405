import { describe, expect, it } from 'vitest'
import { orderedKeys, stringifyOrdered } from '../model/orderedJson'
import {
  addBlock,
  blocksToSave,
  defaultSchedule,
  slotOf,
  toggleDay,
  weekSegments,
  withName,
  workingCopyOf,
  zoneCity,
  type ScheduleBlock,
} from './blocks'

const block = (extra: Partial<ScheduleBlock> = {}): ScheduleBlock => ({ days: ['mon'], ranges: [{ start: '09:00', stop: '17:00' }], ...extra })

describe('workingCopyOf', () => {
  it.each([
    ['null', null],
    ['an empty list', []],
    ['a text', 'mon 9-5'],
    ['an object', { days: [] }],
    ['only entries that are no blocks', [null, { days: ['mon'] }, { ranges: [] }]],
  ])('opens %s on one default block without a colour slot', (_what, stored) => {
    const copy = workingCopyOf(stored)
    expect(copy).toEqual([defaultSchedule])
    expect(Object.keys(copy[0])).not.toContain('colorIndex')
    // A copy, so editing never reaches the shared default.
    copy[0].days.push('sat')
    expect(defaultSchedule.days).toHaveLength(5)
  })

  it('keeps the blocks, unknown keys and all, and drops the entries that are no blocks', () => {
    const stored = [{ owner: 'ops', days: ['sun'], ranges: [{ start: '01:00', stop: '02:00', note: 'x' }] }, { days: 'mon' }]
    expect(workingCopyOf(stored)).toEqual([stored[0]])
  })
})

describe('addBlock', () => {
  it('takes the lowest free slot, and slot 0 when all eight are used', () => {
    const eight = Array.from({ length: 8 }, (_, i) => block({ colorIndex: i }))
    const nine = addBlock(eight)
    expect(nine[8].colorIndex).toBe(0)
    const withoutTwo = eight.filter((b) => b.colorIndex !== 2)
    expect(addBlock(withoutTwo).at(-1)!.colorIndex).toBe(2)
  })

  it('counts a block without a slot at its position', () => {
    expect(addBlock([block(), block()]).at(-1)!.colorIndex).toBe(2)
  })

  it('writes a new block as colorIndex, days, ranges', () => {
    expect(orderedKeys(addBlock([]).at(-1)!)).toEqual(['colorIndex', 'days', 'ranges'])
  })
})

describe('slotOf', () => {
  it.each([
    [{ colorIndex: 3 }, 0, 3],
    [{ colorIndex: 11 }, 0, 3],
    [{}, 9, 1],
  ])('%j at %d is slot %d', (extra, position, want) => {
    expect(slotOf(block(extra), position)).toBe(want)
  })
})

describe('block edits', () => {
  it('removes the name key when the label is cleared, and puts a new one last', () => {
    const named = withName(block({ colorIndex: 1 }), 'night')
    expect(orderedKeys(named)).toEqual(['days', 'ranges', 'colorIndex', 'name'])
    expect(Object.keys(withName(named, ''))).not.toContain('name')
  })

  it('appends switched-on days and removes switched-off ones where they stand', () => {
    expect(toggleDay(toggleDay([], 'sun', true), 'mon', true)).toEqual(['sun', 'mon'])
    expect(toggleDay(['sun', 'mon', 'fri'], 'mon', false)).toEqual(['sun', 'fri'])
    expect(toggleDay(['mon'], 'mon', true)).toEqual(['mon'])
  })

  it('saves only blocks with days and ranges, possibly none', () => {
    expect(blocksToSave([block({ days: [] }), block({ ranges: [] })])).toEqual([])
    expect(stringifyOrdered(blocksToSave([block({ extra: 1 })]))).toBe(stringifyOrdered([block({ extra: 1 })]))
  })
})

describe('weekSegments', () => {
  it('draws an overnight range as two bars in its own day and an equal one as none', () => {
    const days = weekSegments([
      block({ days: ['tue'], ranges: [{ start: '22:00', stop: '06:00' }] }),
      block({ days: ['wed', 'xyz'], ranges: [{ start: '09:00', stop: '09:00' }] }),
    ])
    expect(days.tue).toEqual([
      { start: 22 * 60, end: 1440, slot: 0 },
      { start: 0, end: 6 * 60, slot: 0 },
    ])
    expect(days.wed).toEqual([])
    expect(days.mon).toEqual([])
  })
})

describe('zoneCity', () => {
  it.each([
    ['America/New_York', 'New York'],
    ['UTC', 'UTC'],
    ['Etc/', 'Etc/'],
  ])('%s reads %s', (zone, want) => expect(zoneCity(zone)).toBe(want))
})
