import { act, render, screen } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { describe, expect, it, vi } from 'vitest'
import { placeList, Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from './select'

const FRUIT = [
  { value: 'a', label: 'apple' },
  { value: 'b', label: 'banana' },
  { value: 'bb', label: 'blueberry' },
  { value: 'c', label: 'cherry' },
  { value: 'd', label: 'damson', disabled: true },
]

function Fruit({ value, onValueChange, disabled }: { value?: string; onValueChange?: (v: string) => void; disabled?: boolean }) {
  return (
    <>
      <button type="button">behind</button>
      <Select defaultValue={value} onValueChange={onValueChange} disabled={disabled}>
        <SelectTrigger aria-label="fruit">
          <SelectValue placeholder="pick one" />
        </SelectTrigger>
        <SelectContent>
          {FRUIT.map((f) => (
            <SelectItem key={f.value} value={f.value} disabled={f.disabled}>
              {f.label}
            </SelectItem>
          ))}
        </SelectContent>
      </Select>
    </>
  )
}

// While the list is open the page, the trigger included, is hidden from role queries.
const trigger = () => document.querySelector<HTMLElement>('[data-slot="select-trigger"]')!
const list = () => document.querySelector('[role="listbox"]')
const focusedText = () => document.activeElement?.textContent

describe('placeList', () => {
  const VIEW = { width: 800, height: 600 }
  it.each([
    { why: 'room below', at: { left: 100, top: 100, bottom: 130, width: 120 }, size: { width: 80, height: 200 }, want: { side: 'bottom', top: 134, left: 100, room: 466 } },
    { why: 'no room below, more above', at: { left: 100, top: 500, bottom: 530, width: 120 }, size: { width: 80, height: 200 }, want: { side: 'top', top: 296, left: 100, room: 496 } },
    { why: 'little room either way stays below when below is larger', at: { left: 100, top: 250, bottom: 280, width: 120 }, size: { width: 80, height: 500 }, want: { side: 'bottom', top: 284, left: 100, room: 316 } },
    { why: 'taller than the cap is measured at the cap', at: { left: 100, top: 150, bottom: 180, width: 120 }, size: { width: 80, height: 900 }, want: { side: 'bottom', top: 184, left: 100, room: 416 } },
    { why: 'kept inside the right edge', at: { left: 750, top: 100, bottom: 130, width: 40 }, size: { width: 200, height: 50 }, want: { side: 'bottom', top: 134, left: 600, room: 466 } },
  ] as const)('$why', ({ at, size, want }) => {
    expect(placeList(at, size, 4, VIEW)).toEqual({ ...want, triggerWidth: at.width })
  })
})

describe('Select', () => {
  it.each([
    { why: 'shows the chosen label', value: 'c', text: 'cherry', placeholder: false },
    { why: 'shows the placeholder without a value', value: undefined, text: 'pick one', placeholder: true },
  ])('$why while closed', ({ value, text, placeholder }) => {
    render(<Fruit value={value} />)
    expect(screen.getByRole('combobox', { name: 'fruit' })).toBe(trigger())
    expect(trigger()).toHaveTextContent(text)
    expect(trigger().hasAttribute('data-placeholder')).toBe(placeholder)
    expect(trigger()).toHaveAttribute('aria-expanded', 'false')
    expect(list()).toBeNull()
  })

  // Each row starts on the focused, closed trigger of a select holding banana.
  it.each([
    { keys: '{Enter}', focused: 'banana', value: 'b', open: true },
    { keys: ' ', focused: 'banana', value: 'b', open: true },
    { keys: '{ArrowDown}', focused: 'banana', value: 'b', open: true },
    { keys: '{ArrowUp}', focused: 'banana', value: 'b', open: true },
    { keys: '{Enter}{ArrowDown}{Enter}', focused: 'fruit', value: 'bb', open: false },
    { keys: '{Enter}{ArrowUp} ', focused: 'fruit', value: 'a', open: false },
    { keys: '{Enter}{ArrowUp}{ArrowUp}', focused: 'apple', value: 'b', open: true },
    { keys: '{Enter}{End}', focused: 'cherry', value: 'b', open: true },
    { keys: '{Enter}{End}{ArrowDown}', focused: 'cherry', value: 'b', open: true },
    { keys: '{Enter}{Home}', focused: 'apple', value: 'b', open: true },
    { keys: '{Enter}c', focused: 'cherry', value: 'b', open: true },
    { keys: '{Enter}b', focused: 'blueberry', value: 'b', open: true },
    { keys: '{Enter}d', focused: 'banana', value: 'b', open: true },
    { keys: '{Enter}{ArrowDown}{Escape}', focused: 'fruit', value: 'b', open: false },
    { keys: '{Enter}{Tab}', focused: 'banana', value: 'b', open: true },
    { keys: 'c', focused: 'fruit', value: 'c', open: false },
    { keys: 'bl', focused: 'fruit', value: 'bb', open: false },
  ])('keys $keys', async ({ keys, focused, value, open }) => {
    const chosen = vi.fn()
    render(<Fruit value="b" onValueChange={chosen} />)
    act(() => trigger().focus())
    await userEvent.keyboard(keys)
    expect(list() !== null).toBe(open)
    expect(trigger()).toHaveAttribute('aria-expanded', String(open))
    expect(document.activeElement === trigger() ? 'fruit' : focusedText()).toBe(focused)
    expect(trigger().textContent).toBe(FRUIT.find((f) => f.value === value)!.label)
    if (value === 'b') expect(chosen).not.toHaveBeenCalled()
    else expect(chosen).toHaveBeenLastCalledWith(value)
  })

  it('marks the chosen option and links the list to its trigger', async () => {
    render(<Fruit value="b" />)
    await userEvent.click(trigger())
    expect(trigger()).toHaveAttribute('aria-controls', list()!.id)
    const options = screen.getAllByRole('option')
    expect(options.map((o) => o.getAttribute('aria-selected'))).toEqual(['false', 'true', 'false', 'false', 'false'])
    expect(screen.getByRole('option', { name: 'banana' })).toHaveAttribute('data-state', 'checked')
    expect(screen.getByRole('option', { name: 'damson' })).toHaveAttribute('aria-disabled', 'true')
    // While the list is open, the rest of the page is hidden from assistive technology.
    expect(screen.queryByRole('button', { name: 'behind' })).toBeNull()
  })

  it.each([
    { why: 'an option pressed is chosen', press: () => screen.getByRole('option', { name: 'cherry' }), value: 'cherry' },
    { why: 'a disabled option does nothing', press: () => screen.getByRole('option', { name: 'damson' }), value: null },
    { why: 'a press beside the list closes it', press: () => document.querySelector<HTMLElement>('[data-slot="select-backdrop"]')!, value: 'banana' },
  ])('$why', async ({ press, value }) => {
    const user = userEvent.setup()
    render(<Fruit value="b" />)
    await user.click(trigger())
    expect(focusedText()).toBe('banana')
    // Disabled options take no pointer events; the press is sent to it regardless.
    await userEvent.setup({ pointerEventsCheck: 0 }).click(press())
    if (value === null) {
      expect(list()).not.toBeNull()
      return
    }
    expect(list()).toBeNull()
    expect(trigger()).toHaveTextContent(value)
    expect(document.activeElement).toBe(trigger())
  })

  it('a disabled select does not open', async () => {
    render(<Fruit value="b" disabled />)
    await userEvent.setup({ pointerEventsCheck: 0 }).click(trigger())
    act(() => trigger().focus())
    await userEvent.keyboard('{Enter}')
    expect(list()).toBeNull()
  })

  it('the pointer moves the highlight the keyboard goes on from', async () => {
    const user = userEvent.setup()
    render(<Fruit value="b" />)
    await user.click(trigger())
    await user.hover(screen.getByRole('option', { name: 'apple' }))
    expect(focusedText()).toBe('apple')
    expect(screen.getByRole('option', { name: 'apple' })).toHaveAttribute('data-highlighted', '')
    await user.keyboard('{ArrowDown}{Enter}')
    expect(trigger()).toHaveTextContent('banana')
  })
})
