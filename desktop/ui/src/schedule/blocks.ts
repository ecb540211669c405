// Schedule blocks of a process record as the editor works on them. Blocks are
// kept as read: keys the editor does not know ride along unchanged.

import { deepCopy, isPlainObject, withKey, withoutKey, type JsonValue } from '../model/orderedJson'
import { minutesOf } from './time'

export const DAY_KEYS = ['mon', 'tue', 'wed', 'thu', 'fri', 'sat', 'sun'] as const
export type DayKey = (typeof DAY_KEYS)[number]

export const DAY_LETTERS: Record<DayKey, string> = { mon: 'M', tue: 'T', wed: 'W', thu: 'T', fri: 'F', sat: 'S', sun: 'S' }
export const DAY_NAMES: Record<DayKey, string> = {
  mon: 'monday',
  tue: 'tuesday',
  wed: 'wednesday',
  thu: 'thursday',
  fri: 'friday',
  sat: 'saturday',
  sun: 'sunday',
}

export interface TimeRange {
  start: string
  stop: string
  [key: string]: JsonValue | undefined
}

export interface ScheduleBlock {
  colorIndex?: number
  name?: string
  days: string[]
  ranges: TimeRange[]
  [key: string]: JsonValue | undefined
}

export const SLOT_COUNT = 8

export interface BlockColour {
  /** The switched-on day pill and the card's dot. */
  fill: string
  /** The letter on a switched-on pill. */
  foreground: string
  /** The bar in the week summary. */
  bar: string
  /** The day letter under the week summary. */
  ink: string
}

// Whole class names, so the style sheet's scan finds every one of them.
export const blockColours: readonly BlockColour[] = [
  { fill: 'bg-block-1', foreground: 'text-block-1-foreground', bar: 'bg-block-1-bar', ink: 'text-block-1-ink' },
  { fill: 'bg-block-2', foreground: 'text-block-2-foreground', bar: 'bg-block-2-bar', ink: 'text-block-2-ink' },
  { fill: 'bg-block-3', foreground: 'text-block-3-foreground', bar: 'bg-block-3-bar', ink: 'text-block-3-ink' },
  { fill: 'bg-block-4', foreground: 'text-block-4-foreground', bar: 'bg-block-4-bar', ink: 'text-block-4-ink' },
  { fill: 'bg-block-5', foreground: 'text-block-5-foreground', bar: 'bg-block-5-bar', ink: 'text-block-5-ink' },
  { fill: 'bg-block-6', foreground: 'text-block-6-foreground', bar: 'bg-block-6-bar', ink: 'text-block-6-ink' },
  { fill: 'bg-block-7', foreground: 'text-block-7-foreground', bar: 'bg-block-7-bar', ink: 'text-block-7-ink' },
  { fill: 'bg-block-8', foreground: 'text-block-8-foreground', bar: 'bg-block-8-bar', ink: 'text-block-8-ink' },
]

export const defaultSchedule: ScheduleBlock = { days: ['mon', 'tue', 'wed', 'thu', 'fri'], ranges: [{ start: '09:00', stop: '17:00' }] }

export function newRange(): TimeRange {
  return { start: '09:00', stop: '17:00' }
}

/** The block's colour slot: its own index, else its position, modulo 8. */
export function slotOf(block: ScheduleBlock, position: number): number {
  const own = block.colorIndex
  const n = typeof own === 'number' && Number.isInteger(own) ? own : position
  return ((n % SLOT_COUNT) + SLOT_COUNT) % SLOT_COUNT
}

/** The editor's working copy of a stored `schedules` value. */
export function workingCopyOf(schedules: unknown): ScheduleBlock[] {
  const stored = Array.isArray(schedules) ? schedules : []
  const kept = stored.filter(
    (b): b is ScheduleBlock => isPlainObject(b) && Array.isArray(b.days) && Array.isArray(b.ranges),
  )
  return kept.length > 0 ? kept.map((b) => deepCopy(b)) : [deepCopy(defaultSchedule)]
}

/** A new block in the lowest free colour slot (slot 0 when all are taken). */
export function addBlock(blocks: readonly ScheduleBlock[]): ScheduleBlock[] {
  const used = new Set(blocks.map((b, i) => slotOf(b, i)))
  let slot = 0
  while (slot < SLOT_COUNT && used.has(slot)) slot++
  if (slot === SLOT_COUNT) slot = 0
  return [...blocks, { colorIndex: slot, days: ['mon', 'tue', 'wed', 'thu', 'fri'], ranges: [newRange()] }]
}

/** Sets the block's label, or drops the key when the label is cleared. */
export function withName(block: ScheduleBlock, name: string): ScheduleBlock {
  return name === '' ? withoutKey(block, 'name') : withKey(block, 'name', name)
}

export function withRange(block: ScheduleBlock, index: number, range: TimeRange): ScheduleBlock {
  return withKey(block, 'ranges', block.ranges.map((r, i) => (i === index ? range : r)))
}

/** What a save stores: the blocks that have days and ranges. */
export function blocksToSave(blocks: readonly ScheduleBlock[]): ScheduleBlock[] {
  return blocks.filter((b) => b.days.length > 0 && b.ranges.length > 0)
}

export function isOvernight(range: TimeRange): boolean {
  return minutesOf(range.start) > minutesOf(range.stop)
}

/** Days switched on go to the end; days switched off go wherever they stood. */
export function toggleDay(days: readonly string[], day: string, on: boolean): string[] {
  const has = days.includes(day)
  if (on) return has ? [...days] : [...days, day]
  return days.filter((d) => d !== day)
}

export interface Segment {
  /** Minutes from midnight. */
  start: number
  end: number
  slot: number
}

/** The bars of each day's column: an overnight range gives two in the same column. */
export function weekSegments(blocks: readonly ScheduleBlock[]): Record<DayKey, Segment[]> {
  const out = Object.fromEntries(DAY_KEYS.map((d) => [d, [] as Segment[]])) as Record<DayKey, Segment[]>
  blocks.forEach((block, position) => {
    if (!Array.isArray(block.days) || !Array.isArray(block.ranges)) return
    const slot = slotOf(block, position)
    for (const day of block.days) {
      if (!(DAY_KEYS as readonly string[]).includes(day)) continue
      for (const range of block.ranges) {
        if (!isPlainObject(range) || typeof range.start !== 'string' || typeof range.stop !== 'string') continue
        const start = minutesOf(range.start)
        const stop = minutesOf(range.stop)
        if (!Number.isFinite(start) || !Number.isFinite(stop)) continue
        const col = out[day as DayKey]
        if (stop > start) col.push({ start, end: stop, slot })
        else if (stop < start) col.push({ start, end: 1440, slot }, { start: 0, end: stop, slot })
      }
    }
  })
  return out
}

/** The part of a zone name people read: America/New_York gives New York. */
export function zoneCity(zone: string): string {
  const tail = zone.slice(zone.lastIndexOf('/') + 1)
  return (tail === '' ? zone : tail).replaceAll('_', ' ')
}
