import { describe, expect, it } from 'vitest'
import { cn } from './cn'

describe('cn', () => {
  it.each([
    { own: 'px-4 h-9', caller: 'px-2', want: 'h-9 px-2' },
    { own: 'bg-primary text-primary-foreground', caller: 'bg-destructive', want: 'text-primary-foreground bg-destructive' },
    { own: 'rounded-md', caller: undefined, want: 'rounded-md' },
    { own: 'opacity-50', caller: 'hover:opacity-100', want: 'opacity-50 hover:opacity-100' },
    // A size and a colour of text are different properties; two sizes are not.
    { own: 'text-sm text-foreground', caller: 'text-xs', want: 'text-foreground text-xs' },
    { own: 'text-sm text-foreground', caller: 'text-muted-foreground/80', want: 'text-sm text-muted-foreground/80' },
    { own: 'text-[13px]', caller: 'text-lg', want: 'text-lg' },
    // A side's padding goes under a later padding of every side, not the other way round.
    { own: 'px-3 py-2', caller: 'p-0', want: 'p-0' },
    { own: 'p-4', caller: 'pt-0', want: 'p-4 pt-0' },
    { own: 'w-8 h-8', caller: 'size-4', want: 'size-4' },
    // Variants are told apart, in any order.
    { own: 'hover:focus:bg-accent', caller: 'focus:hover:bg-muted', want: 'focus:hover:bg-muted' },
    { own: 'has-[>svg]:px-3 px-4', caller: 'has-[>svg]:px-2', want: 'px-4 has-[>svg]:px-2' },
    // Border width, style and colour each keep their own.
    { own: 'border border-dashed border-border', caller: 'border-primary', want: 'border border-dashed border-primary' },
    { own: 'font-medium font-sans', caller: 'font-semibold', want: 'font-sans font-semibold' },
    { own: 'flex flex-col', caller: 'hidden', want: 'flex-col hidden' },
    { own: 'flex-1 flex-wrap', caller: 'flex-none', want: 'flex-wrap flex-none' },
    { own: 'shadow-lg ring-1 ring-border', caller: 'ring-2', want: 'shadow-lg ring-border ring-2' },
    { own: 'unknown-thing', caller: 'unknown-thing', want: 'unknown-thing unknown-thing' },
    // One axis is not the other, nor every axis: a name that starts with
    // another group's name is still its own group.
    { own: 'overflow-x-hidden overflow-y-auto', caller: undefined, want: 'overflow-x-hidden overflow-y-auto' },
    { own: 'overflow-x-hidden', caller: 'overflow-auto', want: 'overflow-auto' },
    { own: 'overflow-auto', caller: 'overflow-x-hidden', want: 'overflow-auto overflow-x-hidden' },
    { own: 'overscroll-x-none overscroll-y-contain', caller: undefined, want: 'overscroll-x-none overscroll-y-contain' },
    { own: 'gap-x-2 gap-y-4', caller: undefined, want: 'gap-x-2 gap-y-4' },
    { own: 'inset-x-0 inset-y-2', caller: undefined, want: 'inset-x-0 inset-y-2' },
    { own: 'justify-between justify-items-center justify-self-end', caller: undefined, want: 'justify-between justify-items-center justify-self-end' },
    { own: 'place-items-center items-start content-end', caller: undefined, want: 'place-items-center items-start content-end' },
    { own: 'overflow-x-hidden overflow-y-auto', caller: 'overflow-hidden', want: 'overflow-hidden' },
    { own: 'flex gap-4', caller: 'grid gap-x-5 gap-y-4', want: 'gap-4 grid gap-x-5 gap-y-4' },
    { own: 'inset-x-0 inset-y-2', caller: 'inset-0', want: 'inset-0' },
    { own: 'inset-x-0', caller: 'inset-y-2', want: 'inset-x-0 inset-y-2' },
  ])('caller "$caller" over "$own"', ({ own, caller, want }) => {
    expect(cn(own, caller)).toBe(want)
  })

  it('joins a list the same way again, after many others, as the first time', () => {
    const first = cn('px-3 py-2 text-sm', 'p-0 text-foreground')
    for (let i = 0; i < 5000; i++) expect(cn(`w-${i} h-${i}`, `size-${i % 7}`)).toBe(`size-${i % 7}`)
    expect(cn('px-3 py-2 text-sm', 'p-0 text-foreground')).toBe(first)
    expect(first).toBe('text-sm p-0 text-foreground')
  })

  it('takes lists, objects and falsy values as the class helpers do', () => {
    expect(cn('a-1', ['b-2', false && 'c-3', null], { 'd-4': true, 'e-5': false }, undefined, 0)).toBe('a-1 b-2 d-4')
  })
})
