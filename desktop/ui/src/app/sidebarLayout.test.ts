import { describe, expect, it } from 'vitest'
import { dragLayout, keyLayout } from './sidebarLayout'

describe('dragLayout', () => {
  it.each([
    { start: { collapsed: false, width: 288 }, dx: -169, want: { collapsed: true, width: 288 } },
    { start: { collapsed: false, width: 288 }, dx: -168, want: { collapsed: false, width: 200 } },
    { start: { collapsed: false, width: 288 }, dx: 300, want: { collapsed: false, width: 400 } },
    { start: { collapsed: true, width: 300 }, dx: 71, want: { collapsed: true, width: 300 } },
    { start: { collapsed: true, width: 300 }, dx: 72, want: { collapsed: false, width: 200 } },
    { start: { collapsed: true, width: 300 }, dx: 250.4, want: { collapsed: false, width: 298 } },
  ])('$start.width (collapsed $start.collapsed) by $dx', ({ start, dx, want }) => {
    expect(dragLayout(start, dx)).toEqual(want)
  })
})

describe('keyLayout', () => {
  it.each([
    { key: 'ArrowLeft', shift: false, from: { collapsed: false, width: 200 }, want: { collapsed: true, width: 200 } },
    { key: 'ArrowLeft', shift: false, from: { collapsed: false, width: 300 }, want: { collapsed: false, width: 292 } },
    { key: 'ArrowLeft', shift: true, from: { collapsed: false, width: 220 }, want: { collapsed: false, width: 200 } },
    { key: 'ArrowLeft', shift: false, from: { collapsed: true, width: 300 }, want: null },
    { key: 'ArrowRight', shift: false, from: { collapsed: true, width: 333 }, want: { collapsed: false, width: 333 } },
    { key: 'ArrowRight', shift: true, from: { collapsed: false, width: 300 }, want: { collapsed: false, width: 332 } },
    { key: 'ArrowRight', shift: false, from: { collapsed: false, width: 396 }, want: { collapsed: false, width: 400 } },
    { key: 'Home', shift: false, from: { collapsed: false, width: 310 }, want: { collapsed: true, width: 310 } },
    { key: 'End', shift: false, from: { collapsed: true, width: 210 }, want: { collapsed: false, width: 400 } },
    { key: 'Enter', shift: false, from: { collapsed: false, width: 300 }, want: null },
  ])('$key (shift $shift) from $from.width', ({ key, shift, from, want }) => {
    expect(keyLayout(from, key, shift)).toEqual(want)
  })
})
