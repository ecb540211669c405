import { describe, expect, it } from 'vitest'
import { cn } from './cn'

describe('cn', () => {
  it.each([
    { own: 'px-4 h-9', caller: 'px-2', want: 'h-9 px-2' },
    { own: 'bg-primary text-primary-foreground', caller: 'bg-destructive', want: 'text-primary-foreground bg-destructive' },
    { own: 'rounded-md', caller: undefined, want: 'rounded-md' },
    { own: 'opacity-50', caller: 'hover:opacity-100', want: 'opacity-50 hover:opacity-100' },
  ])('caller "$caller" over "$own"', ({ own, caller, want }) => {
    expect(cn(own, caller)).toBe(want)
  })
})
