import { act, render, screen } from '@testing-library/react'
import userEvent, { PointerEventsCheckLevel } from '@testing-library/user-event'
import { useRef, useState } from 'react'
import { describe, expect, it, vi } from 'vitest'
import { Button } from './button'
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
  DialogTrigger,
  focusDialogOnOpen,
  type DialogContentProps,
  TITLEBAR_INSET_VAR,
  useTitlebarInset,
} from './dialog'
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from './dropdown-menu'
import { Input } from './input'
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from './select'

function Harness(props: Partial<DialogContentProps> & { onOpenChange?: (open: boolean) => void }) {
  const { onOpenChange, ...content } = props
  const [open, setOpen] = useState(true)
  return (
    <>
      <header data-titlebar="">
        <span>title bar</span>
      </header>
      <div data-testid="page">page</div>
      <Dialog
        open={open}
        onOpenChange={(next) => {
          onOpenChange?.(next)
          setOpen(next)
        }}
      >
        <DialogTrigger asChild>
          <Button>open</Button>
        </DialogTrigger>
        <DialogContent {...content}>
          <DialogHeader>
            <DialogTitle>Rename</DialogTitle>
            <DialogDescription>Give it a new name.</DialogDescription>
          </DialogHeader>
          <Input aria-label="name" />
          <DialogFooter>
            <Button>Save</Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>
    </>
  )
}

const dialog = () => screen.queryByRole('dialog')

// The outside-press listener is attached one task after the dialog opens, so
// that the press which opened it cannot close it again.
const listenersAttached = () => act(() => new Promise<void>((resolve) => setTimeout(resolve, 0)))

// A modal dialog turns pointer input off on the page behind it; the style
// sheet gives it back to the title bar, which this document has no CSS for.
const presser = () => userEvent.setup({ pointerEventsCheck: PointerEventsCheckLevel.Never })

describe('Dialog', () => {
  it('marks its parts with their slots', () => {
    render(<Harness />)
    const content = screen.getByRole('dialog')
    expect(content).toHaveAttribute('data-slot', 'dialog-content')
    expect(document.querySelector('[data-slot="dialog-overlay"]')).not.toBeNull()
    expect(screen.getByText('Rename')).toHaveAttribute('data-slot', 'dialog-title')
    expect(screen.getByText('Give it a new name.')).toHaveAttribute('data-slot', 'dialog-description')
    expect(content).toHaveAccessibleName('Rename')
  })

  it('closes on Escape', async () => {
    const onOpenChange = vi.fn()
    render(<Harness onOpenChange={onOpenChange} />)
    await userEvent.keyboard('{Escape}')
    expect(onOpenChange).toHaveBeenCalledWith(false)
    expect(dialog()).toBeNull()
  })

  it('stays open on Escape when the caller refuses it', async () => {
    render(<Harness onEscapeKeyDown={(e) => e.preventDefault()} />)
    await userEvent.keyboard('{Escape}')
    expect(dialog()).not.toBeNull()
  })

  it('closes on a press outside the panel', async () => {
    const outside = vi.fn()
    render(<Harness onPointerDownOutside={outside} />)
    await listenersAttached()
    await presser().click(screen.getByTestId('page'))
    expect(outside).toHaveBeenCalledTimes(1)
    expect(dialog()).toBeNull()
  })

  it('ignores a press on the title bar and keeps it from the outside-press handlers', async () => {
    const outside = vi.fn()
    const interact = vi.fn()
    render(<Harness onPointerDownOutside={outside} onInteractOutside={interact} />)
    await listenersAttached()
    await presser().click(screen.getByText('title bar'))
    expect(outside).not.toHaveBeenCalled()
    expect(interact).not.toHaveBeenCalled()
    expect(dialog()).not.toBeNull()
  })

  it.each([
    { showCloseButton: undefined, hasClose: true },
    { showCloseButton: true, hasClose: true },
    { showCloseButton: false, hasClose: false },
  ])('close button shown: $showCloseButton', async ({ showCloseButton, hasClose }) => {
    render(<Harness showCloseButton={showCloseButton} />)
    const close = screen.queryByRole('button', { name: 'Close' })
    expect(close !== null).toBe(hasClose)
    if (close) {
      await userEvent.click(close)
      expect(dialog()).toBeNull()
    }
  })

  it.each([
    { name: 'default open focus goes to the first field', onOpenAutoFocus: undefined, focused: 'field' },
    { name: 'focusDialogOnOpen focuses the panel itself', onOpenAutoFocus: focusDialogOnOpen, focused: 'panel' },
  ])('$name', ({ onOpenAutoFocus, focused }) => {
    render(<Harness onOpenAutoFocus={onOpenAutoFocus} />)
    const want = focused === 'panel' ? screen.getByRole('dialog') : screen.getByRole('textbox', { name: 'name' })
    expect(document.activeElement).toBe(want)
  })
})

/**
 * A dialog holding a select, a menu and a second dialog, over a page with a
 * button of its own. Every layer reports its open state by its role.
 */
function Layers({ onOuter }: { onOuter: (open: boolean) => void }) {
  const [outer, setOuter] = useState(true)
  const [inner, setInner] = useState(false)
  return (
    <>
      <div data-testid="page">
        <button type="button">behind</button>
      </div>
      <Dialog
        open={outer}
        onOpenChange={(open) => {
          onOuter(open)
          setOuter(open)
        }}
      >
        <DialogContent showCloseButton={false}>
          <DialogTitle>outer</DialogTitle>
          <Select defaultValue="a">
            <SelectTrigger aria-label="pick">
              <SelectValue />
            </SelectTrigger>
            <SelectContent>
              <SelectItem value="a">apple</SelectItem>
              <SelectItem value="b">banana</SelectItem>
            </SelectContent>
          </Select>
          <DropdownMenu>
            <DropdownMenuTrigger>more</DropdownMenuTrigger>
            <DropdownMenuContent>
              <DropdownMenuItem>rename</DropdownMenuItem>
            </DropdownMenuContent>
          </DropdownMenu>
          <Button onClick={() => setInner(true)}>open inner</Button>
          <Dialog open={inner} onOpenChange={setInner}>
            <DialogContent showCloseButton={false}>
              <DialogTitle>inner</DialogTitle>
              <Button>inner ok</Button>
            </DialogContent>
          </Dialog>
        </DialogContent>
      </Dialog>
    </>
  )
}

const titles = () => [...document.querySelectorAll('[role="dialog"]')].map((d) => d.getAttribute('aria-labelledby') && document.getElementById(d.getAttribute('aria-labelledby')!)?.textContent)
const named = (text: string) => [...document.querySelectorAll<HTMLElement>('button,[role="option"],[role="menuitem"]')].find((el) => el.textContent === text)!
const selectTrigger = () => document.querySelector<HTMLElement>('[data-slot="select-trigger"]')!
const openSelect = async () => {
  await listenersAttached()
  await presser().click(selectTrigger())
  await listenersAttached()
}
const openMenu = async () => {
  act(() => named('more').focus())
  await userEvent.keyboard('{Enter}')
  await listenersAttached()
}
const openInner = async () => {
  await presser().click(named('open inner'))
  await listenersAttached()
}

describe('Dialog layers', () => {
  it.each([
    {
      why: 'an option chosen with the pointer closes the list only',
      steps: async () => {
        await openSelect()
        await presser().click(named('banana'))
      },
      open: ['outer'],
      focused: 'banana',
    },
    {
      why: 'a press beside an open list closes the list only',
      steps: async () => {
        await openSelect()
        await presser().click(document.querySelector<HTMLElement>('[data-slot="select-backdrop"]')!)
      },
      open: ['outer'],
      focused: 'apple',
    },
    {
      why: 'Escape in an open list closes the list only',
      steps: async () => {
        await openSelect()
        await userEvent.keyboard('{Escape}')
      },
      open: ['outer'],
      focused: 'apple',
    },
    {
      why: 'Escape in an open menu closes the menu only',
      steps: async () => {
        await openMenu()
        await userEvent.keyboard('{Escape}')
      },
      open: ['outer'],
      focused: 'more',
    },
    {
      why: 'an item chosen with the pointer closes the menu only',
      steps: async () => {
        await openMenu()
        await presser().click(named('rename'))
      },
      open: ['outer'],
      focused: 'more',
    },
    {
      why: 'Escape in the inner dialog closes it only, and the focus goes back to its opener',
      steps: async () => {
        await openInner()
        await userEvent.keyboard('{Escape}')
      },
      open: ['outer'],
      focused: 'open inner',
    },
    {
      why: 'a press on the outer dialog closes the inner one only',
      steps: async () => {
        await openInner()
        await presser().click(screen.getByText('outer'))
      },
      open: ['outer'],
      focused: null,
    },
    {
      why: 'a press on the page behind closes the inner dialog only',
      steps: async () => {
        await openInner()
        await presser().click(screen.getByTestId('page'))
      },
      open: ['outer'],
      focused: 'open inner',
    },
    {
      why: 'focus moved to the page behind comes back to the dialog',
      steps: async () => {
        act(() => named('more').focus())
        act(() => named('behind').focus())
      },
      open: ['outer'],
      focused: 'more',
    },
    {
      why: 'focus moved out of the inner dialog comes back to it',
      steps: async () => {
        await openInner()
        act(() => named('behind').focus())
      },
      open: ['outer', 'inner'],
      focused: 'inner ok',
    },
    {
      why: 'a secondary press outside keeps the dialog',
      steps: async () => {
        await listenersAttached()
        await presser().pointer({ keys: '[MouseRight]', target: screen.getByTestId('page') })
      },
      open: ['outer'],
      focused: 'apple',
    },
    {
      why: 'a press outside closes it',
      steps: async () => {
        await listenersAttached()
        await presser().click(screen.getByTestId('page'))
      },
      open: [],
      focused: null,
    },
  ])('$why', async ({ steps, open, focused }) => {
    const onOuter = vi.fn()
    render(<Layers onOuter={onOuter} />)
    await steps()
    expect(titles()).toEqual(open)
    expect(onOuter).toHaveBeenCalledTimes(open.includes('outer') ? 0 : 1)
    expect(document.querySelector('[role="listbox"],[role="menu"]')).toBeNull()
    if (focused !== null) expect(document.activeElement?.textContent).toBe(focused)
  })

  // Stops in the panel: the field, Save, and the close button.
  it.each([
    { from: 'close', keys: '{Tab}', to: 'field' },
    { from: 'field', keys: '{Shift>}{Tab}{/Shift}', to: 'close' },
    { from: 'panel', keys: '{Shift>}{Tab}{/Shift}', to: 'close' },
    { from: 'field', keys: '{Tab}', to: 'save' },
  ])('Tab from the $from goes round to the $to', async ({ from, keys, to }) => {
    render(<Harness />)
    const stops = {
      field: screen.getByRole('textbox', { name: 'name' }),
      save: screen.getByRole('button', { name: 'Save' }),
      close: screen.getByRole('button', { name: 'Close' }),
      panel: screen.getByRole('dialog'),
    }
    act(() => stops[from as keyof typeof stops].focus())
    await userEvent.keyboard(keys)
    expect(document.activeElement).toBe(stops[to as keyof typeof stops])
  })

  it.each([
    { why: 'to its trigger', opener: 'trigger', back: 'open' },
    { why: 'to what had the focus when it opened', opener: 'button', back: 'opener' },
  ])('gives the focus back $why when it closes', async ({ opener, back }) => {
    function Opened() {
      const [open, setOpen] = useState(false)
      return (
        <>
          <Button onClick={() => setOpen(true)}>opener</Button>
          <Dialog open={open} onOpenChange={setOpen}>
            {opener === 'trigger' && (
              <DialogTrigger asChild>
                <Button>open</Button>
              </DialogTrigger>
            )}
            <DialogContent>
              <DialogTitle>t</DialogTitle>
            </DialogContent>
          </Dialog>
        </>
      )
    }
    render(<Opened />)
    await userEvent.click(screen.getByRole('button', { name: opener === 'trigger' ? 'open' : 'opener' }))
    expect(screen.getByRole('dialog')).toContainElement(document.activeElement as HTMLElement)
    await userEvent.keyboard('{Escape}')
    expect(dialog()).toBeNull()
    expect(document.activeElement).toBe(screen.getByRole('button', { name: back }))
  })

  it('locks the page behind and hides it from assistive technology until the last layer closes', async () => {
    render(<Layers onOuter={() => {}} />)
    const page = screen.getByTestId('page')
    expect(document.body.style.overflow).toBe('hidden')
    expect(page.closest('[aria-hidden="true"]')).not.toBeNull()
    await openInner()
    await userEvent.keyboard('{Escape}')
    expect(document.body.style.overflow).toBe('hidden')
    expect(page.closest('[aria-hidden="true"]')).not.toBeNull()
    await userEvent.keyboard('{Escape}')
    expect(dialog()).toBeNull()
    expect(document.body.style.overflow).toBe('')
    expect(document.querySelector('[aria-hidden="true"]')).toBeNull()
  })

  it('stays mounted while its exit animation runs, then goes', () => {
    const style = document.createElement('style')
    style.textContent = '[data-slot="dialog-content"][data-state="closed"] { animation-name: kit-exit; }'
    document.head.append(style)
    try {
      const { rerender } = render(
        <Dialog open>
          <DialogContent>
            <DialogTitle>t</DialogTitle>
          </DialogContent>
        </Dialog>,
      )
      rerender(
        <Dialog open={false}>
          <DialogContent>
            <DialogTitle>t</DialogTitle>
          </DialogContent>
        </Dialog>,
      )
      const closing = document.querySelector('[data-slot="dialog-content"]')
      expect(closing).toHaveAttribute('data-state', 'closed')
      act(() => {
        closing!.dispatchEvent(new Event('animationend'))
      })
      expect(document.querySelector('[data-slot="dialog-content"]')).toBeNull()
    } finally {
      style.remove()
    }
  })
})

/** A resize observer as the engine has one: the test says when the bar has been laid out. */
class BarObserver {
  static made: BarObserver[] = []
  constructor(readonly report: ResizeObserverCallback) {
    BarObserver.made.push(this)
  }
  observe() {}
  unobserve() {}
  disconnect() {}
  static laidOut() {
    act(() => BarObserver.made.forEach((o) => o.report([], o as unknown as ResizeObserver)))
  }
}

function BarPage({ open }: { open: boolean }) {
  const bar = useRef<HTMLElement>(null)
  useTitlebarInset(bar)
  return (
    <>
      <header ref={bar} data-titlebar="" data-testid="bar" />
      <Dialog open={open}>
        <DialogContent>
          <DialogTitle>t</DialogTitle>
        </DialogContent>
      </Dialog>
    </>
  )
}

describe('Dialog below the title bar', () => {
  let bottom = 40
  // What the panel's placement reads: the variable as the panel inherits it
  // (this test document does not resolve inheritance itself).
  const insetOfLayer = () => {
    for (let at: HTMLElement | null = screen.getByRole('dialog'); at; at = at.parentElement) {
      const value = at.style.getPropertyValue(TITLEBAR_INSET_VAR)
      if (value) return value
    }
    return ''
  }

  function withBar(run: () => void) {
    bottom = 40
    vi.stubGlobal('ResizeObserver', BarObserver)
    const measure = vi
      .spyOn(HTMLElement.prototype, 'getBoundingClientRect')
      .mockImplementation(function (this: HTMLElement) {
        return this.dataset.testid === 'bar' ? new DOMRect(0, 0, 800, bottom) : new DOMRect()
      })
    try {
      run()
    } finally {
      measure.mockRestore()
      vi.unstubAllGlobals()
      BarObserver.made = []
    }
  }

  it('is placed below the bar when opened later, and follows the bar as it resizes', () =>
    withBar(() => {
      const { rerender } = render(<BarPage open={false} />)
      BarObserver.laidOut()
      rerender(<BarPage open />)
      expect(insetOfLayer()).toBe('40px')
      bottom = 52
      BarObserver.laidOut()
      expect(insetOfLayer()).toBe('52px')
    }))

  it('is placed below the bar in its first frame when open from the start, before the bar reports its size', () =>
    withBar(() => {
      render(<BarPage open />)
      expect(insetOfLayer()).toBe('40px')
    }))

  it('restyles nothing of the page when the bar is measured while no dialog is drawn', () =>
    withBar(() => {
      render(<BarPage open={false} />)
      const styled: string[] = []
      const watch = new MutationObserver((changes) => changes.forEach((c) => styled.push((c.target as Element).tagName)))
      watch.observe(document.documentElement, { attributes: true, attributeFilter: ['style'], subtree: true })
      BarObserver.laidOut()
      window.dispatchEvent(new Event('resize'))
      const seen = watch.takeRecords()
      watch.disconnect()
      expect([...styled, ...seen.map((c) => (c.target as Element).tagName)]).toEqual([])
    }))
})
