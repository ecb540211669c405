import { act, render, screen } from '@testing-library/react'
import userEvent, { PointerEventsCheckLevel } from '@testing-library/user-event'
import { useState } from 'react'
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
} from './dialog'
import { Input } from './input'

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
