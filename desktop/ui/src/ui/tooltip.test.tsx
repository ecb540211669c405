import { act, fireEvent, render, screen } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { Dialog, DialogContent, DialogDescription, DialogTitle } from './dialog'
import { placeBeside, Tooltip, TooltipContent, TooltipProvider, TooltipTrigger } from './tooltip'

const VIEW = { width: 800, height: 600 }
const BOX = { width: 100, height: 20 }

describe('placeBeside', () => {
  it.each([
    { why: 'room above', anchor: { left: 300, top: 300, width: 40, height: 20 }, side: 'top', want: { side: 'top', left: 270, top: 276 } },
    { why: 'no room above', anchor: { left: 300, top: 10, width: 40, height: 20 }, side: 'top', want: { side: 'bottom', left: 270, top: 34 } },
    { why: 'no room either way keeps the side asked', anchor: { left: 300, top: 10, width: 40, height: 580 }, side: 'top', want: { side: 'top', left: 270, top: -14 } },
    { why: 'at the left edge', anchor: { left: 0, top: 300, width: 20, height: 20 }, side: 'top', want: { side: 'top', left: 0, top: 276 } },
    { why: 'at the right edge', anchor: { left: 790, top: 300, width: 10, height: 20 }, side: 'bottom', want: { side: 'bottom', left: 700, top: 324 } },
    { why: 'to the right', anchor: { left: 10, top: 0, width: 40, height: 10 }, side: 'right', want: { side: 'right', left: 54, top: 0 } },
    { why: 'no room to the right', anchor: { left: 740, top: 300, width: 40, height: 20 }, side: 'right', want: { side: 'left', left: 636, top: 300 } },
  ] as const)('$why', ({ anchor, side, want }) => {
    expect(placeBeside(anchor, BOX, side, 4, VIEW)).toEqual(want)
  })
})

function Page() {
  return (
    <TooltipProvider delayDuration={400}>
      {['one', 'two'].map((name) => (
        <Tooltip key={name}>
          <TooltipTrigger asChild>
            <button type="button">{name}</button>
          </TooltipTrigger>
          <TooltipContent>{`about ${name}`}</TooltipContent>
        </Tooltip>
      ))}
    </TooltipProvider>
  )
}

const shown = () => screen.queryAllByRole('tooltip').map((t) => t.textContent)
const hover = (name: string) => fireEvent.pointerMove(screen.getByRole('button', { name }), { pointerType: 'mouse' })
const unhover = (name: string) => fireEvent.pointerLeave(screen.getByRole('button', { name }), { pointerType: 'mouse' })
const wait = (ms: number) => act(() => vi.advanceTimersByTime(ms))

describe('Tooltip', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it('shows after the delay while the pointer rests, and describes its trigger', () => {
    render(<Page />)
    hover('one')
    wait(399)
    expect(shown()).toEqual([])
    wait(1)
    expect(shown()).toEqual(['about one'])
    const tip = screen.getByRole('tooltip')
    expect(screen.getByRole('button', { name: 'one' })).toHaveAttribute('aria-describedby', tip.id)
    expect(tip.parentElement).toBe(document.body)
  })

  it('does not show when the pointer leaves before the delay, nor for a touch', () => {
    render(<Page />)
    hover('one')
    wait(200)
    unhover('one')
    wait(1000)
    fireEvent.pointerMove(screen.getByRole('button', { name: 'two' }), { pointerType: 'touch' })
    wait(1000)
    expect(shown()).toEqual([])
  })

  it('once one has shown, the next shows at once, until the pointer has rested elsewhere a while', () => {
    render(<Page />)
    hover('one')
    wait(400)
    unhover('one')
    wait(150)
    hover('two')
    expect(shown()).toEqual(['about two'])
    unhover('two')
    wait(1000)
    hover('one')
    expect(shown()).toEqual([])
  })

  it.each([
    { how: 'Escape', close: () => fireEvent.keyDown(document, { key: 'Escape' }) },
    { how: 'a press on the trigger', close: () => fireEvent.pointerDown(screen.getByRole('button', { name: 'one' })) },
    { how: 'the focus leaving', close: () => act(() => screen.getByRole('button', { name: 'two' }).focus()) },
  ])('shows at once on focus and closes on $how', ({ close }) => {
    render(<Page />)
    act(() => screen.getByRole('button', { name: 'one' }).focus())
    expect(shown()).toEqual(['about one'])
    close()
    expect(shown()).not.toContain('about one')
  })

  it('an Escape that closes a tooltip inside a dialog leaves the dialog open, and the next one closes it', () => {
    const close = vi.fn()
    render(
      <Dialog open onOpenChange={(open) => !open && close()}>
        <DialogContent>
          <DialogTitle>report</DialogTitle>
          <DialogDescription>what went wrong</DialogDescription>
          <Page />
        </DialogContent>
      </Dialog>,
    )
    act(() => screen.getByRole('button', { name: 'one' }).focus())
    expect(shown()).toEqual(['about one'])
    fireEvent.keyDown(document.activeElement ?? document, { key: 'Escape' })
    expect(shown()).toEqual([])
    expect(close).not.toHaveBeenCalled()
    fireEvent.keyDown(document.activeElement ?? document, { key: 'Escape' })
    expect(close).toHaveBeenCalledTimes(1)
  })

  it('stays while the pointer crosses onto it, and closes when the pointer leaves it', () => {
    render(<Page />)
    hover('one')
    wait(400)
    unhover('one')
    fireEvent.pointerEnter(screen.getByRole('tooltip'))
    wait(1000)
    expect(shown()).toEqual(['about one'])
    fireEvent.pointerLeave(screen.getByRole('tooltip'))
    wait(1000)
    expect(shown()).toEqual([])
  })

  it('an owner that keeps it closed keeps it closed, and hears the wish', () => {
    const wish = vi.fn()
    render(
      <Tooltip open={false} onOpenChange={wish}>
        <TooltipTrigger>one</TooltipTrigger>
        <TooltipContent>about one</TooltipContent>
      </Tooltip>,
    )
    hover('one')
    wait(1000)
    expect(wish).toHaveBeenCalledWith(true)
    expect(shown()).toEqual([])
  })
})
