import { render, screen } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { describe, expect, it, vi } from 'vitest'
import { Button, type ButtonProps } from './button'

type Variant = NonNullable<ButtonProps['variant']>

describe('Button', () => {
  it.each<{ variant: Variant | undefined; sweeps: boolean; highlights: boolean }>([
    { variant: undefined, sweeps: true, highlights: false },
    { variant: 'default', sweeps: true, highlights: false },
    { variant: 'destructive', sweeps: true, highlights: false },
    { variant: 'outline', sweeps: true, highlights: false },
    { variant: 'secondary', sweeps: true, highlights: false },
    { variant: 'ghost', sweeps: true, highlights: false },
    { variant: 'link', sweeps: false, highlights: true },
  ])('variant $variant: sweep $sweeps, link highlight $highlights', ({ variant, sweeps, highlights }) => {
    render(<Button variant={variant}>Go</Button>)
    const button = screen.getByRole('button', { name: 'Go' })
    expect(button).toHaveAttribute('data-slot', 'button')
    expect(button).toHaveAttribute('data-variant', variant ?? 'default')
    expect(button.classList.contains('btn-sweep')).toBe(sweeps)
    // The highlight hugs the text, so it sits on the label inside the box.
    expect(button.querySelector(':scope > .hl-link')?.textContent ?? null).toBe(highlights ? 'Go' : null)
  })

  it.each([
    { size: undefined, height: 'h-9' },
    { size: 'sm' as const, height: 'h-8' },
    { size: 'icon' as const, height: 'size-9' },
    { size: 'icon-sm' as const, height: 'size-8' },
  ])('size $size is marked and boxed', ({ size, height }) => {
    render(<Button size={size}>x</Button>)
    const button = screen.getByRole('button')
    expect(button).toHaveAttribute('data-size', size ?? 'default')
    expect(button.classList.contains(height)).toBe(true)
  })

  it('lets the caller override a property the button sets', () => {
    render(<Button className="h-12 bg-danger">x</Button>)
    const classes = screen.getByRole('button').classList
    expect(classes.contains('h-12')).toBe(true)
    expect(classes.contains('h-9')).toBe(false)
    expect(classes.contains('bg-primary')).toBe(false)
  })

  it('takes no clicks when disabled', async () => {
    const onClick = vi.fn()
    render(
      <Button disabled onClick={onClick}>
        x
      </Button>,
    )
    await userEvent.click(screen.getByRole('button')).catch(() => undefined)
    expect(onClick).not.toHaveBeenCalled()
  })

  it('does not submit its form unless it is a submit button', async () => {
    const onSubmit = vi.fn((e: { preventDefault(): void }) => e.preventDefault())
    render(
      <form onSubmit={onSubmit}>
        <Button>plain</Button>
        <Button type="submit">send</Button>
      </form>,
    )
    await userEvent.click(screen.getByRole('button', { name: 'plain' }))
    expect(onSubmit).not.toHaveBeenCalled()
    await userEvent.click(screen.getByRole('button', { name: 'send' }))
    expect(onSubmit).toHaveBeenCalledTimes(1)
  })

  it('renders as its child element when asked', () => {
    render(
      <Button asChild variant="link">
        <a href="#docs">docs</a>
      </Button>,
    )
    const link = screen.getByRole('link', { name: 'docs' })
    expect(link).toHaveAttribute('data-slot', 'button')
    expect(link).not.toHaveAttribute('type')
    expect(link).toHaveAttribute('href', '#docs')
    expect(link.classList.contains('hl-link')).toBe(true)
  })
})
