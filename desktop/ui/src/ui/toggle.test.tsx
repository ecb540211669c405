import { render, screen } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { type ComponentType, useState } from 'react'
import { describe, expect, it, vi } from 'vitest'
import { Checkbox } from './checkbox'
import { Collapsible, CollapsibleContent, CollapsibleTrigger } from './collapsible'
import { Label } from './label'
import { Switch } from './switch'
import type { ToggleProps } from './toggle'

const CONTROLS: { name: string; role: 'checkbox' | 'switch'; Control: ComponentType<ToggleProps>; enterFlips: boolean }[] = [
  { name: 'Checkbox', role: 'checkbox', Control: Checkbox, enterFlips: false },
  { name: 'Switch', role: 'switch', Control: Switch, enterFlips: true },
]

function Owned({ Control, refuse }: { Control: ComponentType<ToggleProps>; refuse?: boolean }) {
  const [on, setOn] = useState(false)
  return (
    <>
      <Control id="c" checked={on} onCheckedChange={(v) => !refuse && setOn(v)} />
      <Label htmlFor="c">wanted</Label>
    </>
  )
}

const state = (el: HTMLElement) => [el.getAttribute('aria-checked'), el.getAttribute('data-state')]

describe.each(CONTROLS)('$name', ({ role, Control, enterFlips }) => {
  it.each([
    { how: 'a click', act: (el: HTMLElement) => userEvent.click(el), flips: true },
    { how: 'Space', act: async (el: HTMLElement) => (el.focus(), userEvent.keyboard(' ')), flips: true },
    { how: 'Enter', act: async (el: HTMLElement) => (el.focus(), userEvent.keyboard('{Enter}')), flips: enterFlips },
    { how: 'a click on its label', act: () => userEvent.click(screen.getByText('wanted')), flips: true },
  ])('$how flips it: $flips', async ({ act, flips }) => {
    render(<Owned Control={Control} />)
    const el = screen.getByRole(role, { name: 'wanted' })
    expect(state(el)).toEqual(['false', 'unchecked'])
    await act(el)
    expect(state(el)).toEqual(flips ? ['true', 'checked'] : ['false', 'unchecked'])
  })

  it('stays as the owner keeps it when the owner refuses the change', async () => {
    render(<Owned Control={Control} refuse />)
    const el = screen.getByRole(role, { name: 'wanted' })
    await userEvent.click(el)
    expect(state(el)).toEqual(['false', 'unchecked'])
  })

  it('keeps its own state when nobody owns it, and reports each change', async () => {
    const seen = vi.fn()
    render(<Control aria-label="own" defaultChecked onCheckedChange={seen} />)
    const el = screen.getByRole(role, { name: 'own' })
    expect(state(el)).toEqual(['true', 'checked'])
    await userEvent.click(el)
    await userEvent.click(el)
    expect(seen.mock.calls).toEqual([[false], [true]])
    expect(state(el)).toEqual(['true', 'checked'])
  })

  it('does not move while disabled and does not submit a form around it', async () => {
    const seen = vi.fn()
    const submit = vi.fn((e: { preventDefault: () => void }) => e.preventDefault())
    render(
      <form onSubmit={submit}>
        <Control aria-label="off" disabled onCheckedChange={seen} />
        <Control aria-label="on" onCheckedChange={seen} />
      </form>,
    )
    await userEvent.click(screen.getByRole(role, { name: 'off' }))
    expect(screen.getByRole(role, { name: 'off' })).toHaveAttribute('data-disabled')
    await userEvent.click(screen.getByRole(role, { name: 'on' }))
    expect(seen.mock.calls).toEqual([[true]])
    expect(submit).not.toHaveBeenCalled()
  })
})

describe('Collapsible', () => {
  it.each([
    { owned: true, defaultOpen: false },
    { owned: false, defaultOpen: false },
    { owned: false, defaultOpen: true },
  ])('owned $owned, open at first $defaultOpen: the trigger tells and toggles the content', async ({ owned, defaultOpen }) => {
    function Box() {
      const [open, setOpen] = useState(defaultOpen)
      const props = owned ? { open, onOpenChange: setOpen } : { defaultOpen }
      return (
        <Collapsible {...props}>
          <CollapsibleTrigger>more</CollapsibleTrigger>
          <CollapsibleContent>details</CollapsibleContent>
        </Collapsible>
      )
    }
    render(<Box />)
    const trigger = screen.getByRole('button', { name: 'more' })
    for (const open of [defaultOpen, !defaultOpen, defaultOpen]) {
      expect(trigger).toHaveAttribute('aria-expanded', String(open))
      expect(trigger).toHaveAttribute('data-state', open ? 'open' : 'closed')
      const content = screen.queryByText('details')
      if (open) expect(content).toHaveAttribute('id', trigger.getAttribute('aria-controls'))
      else expect(content).toBeNull()
      await userEvent.click(trigger)
    }
  })
})
