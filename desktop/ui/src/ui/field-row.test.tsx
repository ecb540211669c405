import { render, screen } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import type { ReactElement } from 'react'
import { describe, expect, it } from 'vitest'
import { Checkbox } from './checkbox'
import { FieldRow } from './field-row'
import { Switch } from './switch'

const controls: { kind: string; make: (id: string) => ReactElement; role: 'switch' | 'checkbox' }[] = [
  { kind: 'switch', make: (id) => <Switch id={id} />, role: 'switch' },
  { kind: 'checkbox', make: (id) => <Checkbox id={id} />, role: 'checkbox' },
]

describe('FieldRow', () => {
  it.each(controls)('labels its $kind and a click on the label toggles it', async ({ make, role }) => {
    render(
      <FieldRow id="auto" label="Start with the system" hint="Runs at login">
        {make('auto')}
      </FieldRow>,
    )
    const control = screen.getByRole(role, { name: 'Start with the system' })
    expect(control).not.toBeChecked()
    await userEvent.click(screen.getByText('Start with the system'))
    expect(control).toBeChecked()
    expect(screen.getByText('Runs at login')).toBeInTheDocument()
  })

  it('leaves the hint out when none is given', () => {
    const { container } = render(
      <FieldRow id="x" label="Only a label">
        <Switch id="x" />
      </FieldRow>,
    )
    expect(container.querySelectorAll('p')).toHaveLength(0)
  })

  it('does not toggle a disabled control through its label', async () => {
    render(
      <FieldRow id="locked" label="Locked">
        <Switch id="locked" disabled />
      </FieldRow>,
    )
    await userEvent.click(screen.getByText('Locked'))
    expect(screen.getByRole('switch', { name: 'Locked' })).not.toBeChecked()
  })
})
