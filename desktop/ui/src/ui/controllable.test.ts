import { act, renderHook } from '@testing-library/react'
import { describe, expect, it, vi } from 'vitest'
import { useControllable } from './controllable'

describe('useControllable', () => {
  it('keeps one setter across renders, even with a new listener each time', () => {
    const { result, rerender } = renderHook(({ value }: { value?: boolean }) => useControllable(value, false, () => {}), {
      initialProps: { value: undefined as boolean | undefined },
    })
    const first = result.current[1]
    act(() => first(true))
    rerender({ value: undefined })
    rerender({ value: true })
    expect(result.current[1]).toBe(first)
  })

  it('judges each change against the one before it in the same event', () => {
    const onChange = vi.fn()
    const { result } = renderHook(() => useControllable<boolean | undefined>(undefined, false, onChange))
    act(() => {
      result.current[1](true)
      result.current[1](false)
    })
    expect(onChange.mock.calls).toEqual([[true], [false]])
    expect(result.current[0]).toBe(false)
  })

  it('tells the latest listener, and tells an owner again after it refused', () => {
    const seen: string[] = []
    const { result, rerender } = renderHook(({ tag }: { tag: string }) => useControllable(false, false, (v) => seen.push(`${tag}:${v}`)), {
      initialProps: { tag: 'old' },
    })
    const set = result.current[1]
    rerender({ tag: 'new' })
    act(() => set(true))
    act(() => set(true))
    expect(seen).toEqual(['new:true', 'new:true'])
    expect(result.current[0]).toBe(false)
  })

  it('stays quiet for a change to the value it already has', () => {
    const onChange = vi.fn()
    const { result } = renderHook(() => useControllable(undefined as boolean | undefined, false, onChange))
    act(() => result.current[1](false))
    expect(onChange).not.toHaveBeenCalled()
  })
})
