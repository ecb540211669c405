import { render, screen } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { describe, expect, it, vi } from 'vitest'
import { Collapsible, CollapsibleContent, CollapsibleTrigger } from './collapsible'
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuSeparator,
  DropdownMenuTrigger,
} from './dropdown-menu'

describe('DropdownMenu', () => {
  it('opens from the keyboard, marks its parts and runs the chosen item', async () => {
    const onRename = vi.fn()
    const onDelete = vi.fn()
    render(
      <DropdownMenu>
        <DropdownMenuTrigger>actions</DropdownMenuTrigger>
        <DropdownMenuContent>
          <DropdownMenuItem onSelect={onRename}>Rename</DropdownMenuItem>
          <DropdownMenuItem disabled>Move</DropdownMenuItem>
          <DropdownMenuSeparator />
          <DropdownMenuItem variant="destructive" onSelect={onDelete}>
            Delete
          </DropdownMenuItem>
        </DropdownMenuContent>
      </DropdownMenu>,
    )
    screen.getByText('actions').focus()
    await userEvent.keyboard('{Enter}')
    const menu = screen.getByRole('menu')
    expect(menu).toHaveAttribute('data-slot', 'dropdown-menu-content')
    const items = screen.getAllByRole('menuitem')
    expect(items.map((i) => i.getAttribute('data-slot'))).toEqual(Array(3).fill('dropdown-menu-item'))
    expect(screen.getByRole('menuitem', { name: 'Delete' })).toHaveAttribute('data-variant', 'destructive')
    expect(screen.getByRole('menuitem', { name: 'Move' })).toHaveAttribute('data-disabled')
    expect(menu.querySelector('[data-slot="dropdown-menu-separator"]')).not.toBeNull()

    // Arrow keys skip the disabled item.
    await userEvent.keyboard('{ArrowDown}{ArrowDown}{Enter}')
    expect(onDelete).toHaveBeenCalledTimes(1)
    expect(onRename).not.toHaveBeenCalled()
    expect(screen.queryByRole('menu')).toBeNull()
  })
})

describe('Collapsible', () => {
  it('shows its content only while open and exposes the state on both parts', async () => {
    render(
      <Collapsible>
        <CollapsibleTrigger>more</CollapsibleTrigger>
        <CollapsibleContent>details</CollapsibleContent>
      </Collapsible>,
    )
    const trigger = screen.getByRole('button', { name: 'more' })
    expect(trigger).toHaveAttribute('data-slot', 'collapsible-trigger')
    expect(trigger).toHaveAttribute('data-state', 'closed')
    expect(screen.queryByText('details')).toBeNull()
    await userEvent.click(trigger)
    expect(trigger).toHaveAttribute('data-state', 'open')
    expect(screen.getByText('details')).toHaveAttribute('data-state', 'open')
    expect(screen.getByText('details')).toHaveAttribute('data-slot', 'collapsible-content')
  })
})
