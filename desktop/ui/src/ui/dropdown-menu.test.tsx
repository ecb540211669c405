import { fireEvent, render, screen } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { describe, expect, it, vi } from 'vitest'
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from './dropdown-menu'

const NAMES = ['restart', 'rename', 'kill', 'delete']

function Menu({ keepFocus, chosen = () => {} }: { keepFocus?: boolean; chosen?: (name: string) => void }) {
  return (
    <>
      <button type="button">elsewhere</button>
      <DropdownMenu>
        <DropdownMenuTrigger>actions</DropdownMenuTrigger>
        <DropdownMenuContent onCloseAutoFocus={keepFocus ? (e) => e.preventDefault() : undefined}>
          {NAMES.map((n) => (
            <DropdownMenuItem key={n} disabled={n === 'kill'} onSelect={() => chosen(n)}>
              {n}
            </DropdownMenuItem>
          ))}
        </DropdownMenuContent>
      </DropdownMenu>
    </>
  )
}

const focused = () => document.activeElement?.textContent
const trigger = () => screen.getByRole('button', { name: 'actions' })

describe('DropdownMenu keys', () => {
  it.each([
    { keys: '{ArrowUp}', focus: 'restart' },
    { keys: '{End}{Home}', focus: 'restart' },
    { keys: '{ArrowDown}{ArrowDown}{ArrowDown}', focus: 'delete' },
    { keys: '{ArrowDown}{ArrowDown}{ArrowDown}{ArrowDown}{ArrowDown}', focus: 'delete' },
    { keys: 'd', focus: 'delete' },
    { keys: 'k', focus: 'restart' },
    { keys: 'r', focus: 'rename' },
    { keys: 'rr', focus: 'restart' },
    { keys: 're', focus: 'rename' },
    { keys: 'ren', focus: 'rename' },
  ])('opened from the keyboard, $keys focuses $focus', async ({ keys, focus }) => {
    render(<Menu />)
    trigger().focus()
    await userEvent.keyboard('{Enter}')
    expect(focused()).toBe('restart')
    expect(trigger()).toHaveAttribute('aria-expanded', 'true')
    expect(screen.getByRole('menu')).toHaveAttribute('aria-labelledby', trigger().id)
    await userEvent.keyboard(keys)
    expect(focused()).toBe(focus)
  })

  it('opened by the pointer, focuses the menu itself, and the first arrow the first item', async () => {
    render(<Menu />)
    await userEvent.click(trigger())
    expect(document.activeElement).toBe(screen.getByRole('menu'))
    await userEvent.keyboard('{ArrowDown}')
    expect(focused()).toBe('restart')
  })
})

describe('DropdownMenu closing', () => {
  it.each([
    { how: 'Escape', close: () => userEvent.keyboard('{Escape}'), chosen: [], back: true },
    { how: 'choosing with Enter', close: () => userEvent.keyboard('{ArrowDown}{Enter}'), chosen: ['rename'], back: true },
    { how: 'choosing with a click', close: () => userEvent.click(screen.getByRole('menuitem', { name: 'delete' })), chosen: ['delete'], back: true },
    { how: 'a click on a disabled item', close: () => fireEvent.click(screen.getByRole('menuitem', { name: 'kill' })), chosen: [], open: true },
    { how: 'a press on the bare page', close: () => userEvent.pointer({ keys: '[MouseLeft]', target: document.body }), chosen: [], back: false },
    { how: 'a press outside', close: () => userEvent.click(screen.getByRole('button', { name: 'elsewhere' })), chosen: [], back: false },
  ])('by $how', async ({ close, chosen, back, ...rest }) => {
    const seen = vi.fn()
    render(<Menu chosen={seen} />)
    trigger().focus()
    await userEvent.keyboard('{Enter}')
    await close()
    expect(seen.mock.calls.flat()).toEqual(chosen)
    if ('open' in rest) {
      expect(screen.getByRole('menu')).toBeInTheDocument()
      return
    }
    expect(screen.queryByRole('menu')).toBeNull()
    expect(trigger()).toHaveAttribute('aria-expanded', 'false')
    expect(document.activeElement === trigger()).toBe(back)
  })

  it('leaves the focus where it is when the content asks to keep it', async () => {
    render(<Menu keepFocus />)
    trigger().focus()
    await userEvent.keyboard('{Enter}{Escape}')
    expect(screen.queryByRole('menu')).toBeNull()
    expect(document.activeElement).not.toBe(trigger())
  })
})
